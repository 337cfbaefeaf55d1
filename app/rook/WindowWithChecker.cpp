/*
 * Gives each side callbacks that hold the other by reference, so form and checker must both
 * outlive the last call that either makes through them.
 */
#include "app/rook/WindowWithChecker.h"

#include "app/rook/BackgroundChecker.h"
#include "app/rook/Unit1.h"

namespace rook::app {

void ConnectWindowAndChecker(TForm1& form, TBackgroundChecker& checker) {
    checker.OnShowWindow = [&form] { form.ShowInFront(); };
    checker.OnEditSettings = [&form] { form.EditSettings(); };
    form.OnSettingsChanged = [&checker] { checker.SettingsChanged(); };
    form.OnListingStarts = [&checker] { checker.CancelCheck(); };
    form.OnCloseKeepsRunning = [&checker] { return checker.Tray() != nullptr; };
}

}  // namespace rook::app
