#pragma once
// What the background checker needs of the window's listing: whether one runs (a check then
// waits), and a way to end it (Quit in the tray menu).
namespace rook::app {

class TListingControl {
public:
    virtual bool Listing() const = 0;
    // Ends a running listing at its next wait; the connection is closed.
    virtual void CancelListing() = 0;

protected:
    ~TListingControl() = default;
};

}  // namespace rook::app
