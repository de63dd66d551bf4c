// The common precompiled headers and the test framework, for the test programs.
#pragma once
#include "common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
