#pragma once

// Tells the service's web page how the pending request ended by opening its status URL.
// Main thread only. The outcome of the open is not observed.
class StatusUtils {
public:
    StatusUtils() = delete;

    // Opens "quillmark://usbSigner?status=cancelled", only while a request is pending.
    static void sendCancelledStatus();
    // Always opens "quillmark://usbSigner?status=completed".
    static void sendCompletedStatus();
};
