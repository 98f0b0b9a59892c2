#include "NetTestUtil.h"

static ::testing::Environment* const kSettings = ::testing::AddGlobalTestEnvironment(new NetSettingsEnvironment);
