#pragma once

class StatusURLOpener;

// Tells the service's web page how the pending request ended by opening its status URL.
// Main thread only. The outcome of the open is not observed.
class StatusUtils {
public:
    StatusUtils() = delete;

    // Opens "quillmark://usbSigner?status=cancelled", only while a request is pending.
    static void sendCancelledStatus();
    // Always opens "quillmark://usbSigner?status=completed".
    static void sendCompletedStatus();

    // Puts another opener in the desktop's place (tests watch what the page would be told);
    // null gives the desktop's opener back. The opener is not owned and must outlive its use.
    static void setOpener(StatusURLOpener* opener);
};
