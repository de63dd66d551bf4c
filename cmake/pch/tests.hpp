// The common precompiled headers and the test framework, for the test programs.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common.hpp"
