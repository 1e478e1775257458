#include <gtest/gtest.h>

#include "gui_test_support.h"

TEST(Modules, Placeholder) {}
