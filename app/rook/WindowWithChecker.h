#pragma once
// The window and the tray's checker, each knowing the other only through callbacks: the
// checker shows the window and opens its settings, takes up changed settings and gives way to
// a press of the button; with a tray, closing the window leaves the checker running there.
namespace rook::app {

class TBackgroundChecker;
class TForm1;

void ConnectWindowAndChecker(TForm1& form, TBackgroundChecker& checker);

}  // namespace rook::app
