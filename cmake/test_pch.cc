// Carrier of the precompiled test framework headers; it has no test of its own.
