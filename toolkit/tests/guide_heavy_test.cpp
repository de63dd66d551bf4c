// Guide media and exports opened by the real programs that read them.
#include <gtest/gtest.h>
