#pragma once

// The clip maker is shared with the recording tests.
#include "tests/support/test_clips.h"
