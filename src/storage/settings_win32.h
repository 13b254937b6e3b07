// The box that reports a settings save to the user.
#pragma once

#include <windows.h>

#include "base/result.h"

namespace brelmo {

// Modal "Ustawienia" box owned by the window: the success text with an information icon, or
// the failure message with an error icon.
void show_settings_outcome(HWND owner, const MessageResult& outcome);

}  // namespace brelmo
