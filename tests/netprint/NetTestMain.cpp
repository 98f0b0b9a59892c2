/*
 * Registers NetSettingsEnvironment so the tests' settings live in temporary folders.
 */
#include "NetServiceTestUtil.h"

static ::testing::Environment* const kSettings = ::testing::AddGlobalTestEnvironment(new NetSettingsEnvironment);
