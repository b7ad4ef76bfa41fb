#include <gtest/gtest.h>
TEST(HostPieces, Placeholder) {}
