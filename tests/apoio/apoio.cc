// Anchors the library when it has no other source yet.
