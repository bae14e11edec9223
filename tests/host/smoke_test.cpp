/*
 * Fails if ContainerInfo stops being 40 bytes.
 */
#include <gtest/gtest.h>
#include "emlreader.h"
// Unsigned literal avoids a signed/unsigned comparison with sizeof.
TEST(Smoke, HeaderCompiles) { EXPECT_EQ(sizeof(ContainerInfo), 40u); }
