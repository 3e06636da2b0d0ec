// Every text the dialogs look up whole, as they pass it to Translate: the
// keys a messages file translates. Line breaks and trailing spaces belong to
// the keys.
#pragma once

#include <array>

namespace enroll_ui {

// Holds the dialog texts as exact strings, so that the fuzzer and the tests can run each one
// through Translate. A whole-text lookup compares every character, so the Step 1 texts that differ
// only in line breaks or an added sentence are separate keys. Adjacent literals join into one
// element, which makes the commas significant: dropping one would silently merge two keys. The
// array's length follows from the list. Short entries can also match inside longer ones: with
// "Next" in the table but not the full sentence, the word is still replaced within "Click Next to
// finish".
inline constexpr std::array kDialogTextKeys = {
    "Place your finger on the sensor.",
    "Scan Dialog",
    "Abort",
    "Step 1. Fingerprint registration.\n\n >> Select the finger you wish to enroll by clicking "
    "once on the corresponding fingertip.",
    "Step 1. Fingerprint registration.\n\n >> Select the finger you wish to enroll by clicking "
    "once on the corresponding fingertip.\n >> Click Next to finish fingerprint registration. ",
    "Step 1. Fingerprint registration.\n\n >> Select the finger you wish to enroll by clicking "
    "once on the corresponding fingertip.\n\n >> Click Next to finish fingerprint registration. ",
    "Step 2. Fingerprint registration\n\n Place your finger on the sensor.",
    "Fingerprint registration Step 2.\n\n Place the same finger on the sensor again.\n\n >> This "
    "second scan is used to confirm the first scan. ",
    "Fingerprint registration Step 2.\n\n\n Success to verify fingerprint.",
    "Fingerprint registration Step 2.\n\n\n Maching failed.",
    "Fingerprint registration Step 2.\n\n\n Remove your finger from the sensor.",
    "Step 3. Fingerprint registration\n\n Fingerprint Enrollment Successfully completed! \n >> To "
    "complete fingerprint registration, click Finish.",
    "Enroll Dialog",
    "Next",
    "Finish",
    "Back",
    "Cancel",
    "Not enough number of fingers enrolled!",
    "Do you want to cancel enrollment process?",
    "Do you want to get a fingerprint again?",
    "Retry",
    "Received from Capture",
    "Capture failed!\nDo you want to capture again?",
    "Capture timeout!\nDo you want to capture again?",
    "Too poor quality!\nPlace your finger again.",
    "The number of capture exceeded the predefined limit!",
    "Capture timeout!",
    "Capture abort!",
    "This fingerprint is not an enrolled finger",
    "Capture(single) Dialog",
    "Verify Dialog",
    "Yes",
    "No",
    "OK",
};

}  // namespace enroll_ui
