/*
 * Keeps raised error codes in a ring of fixed size and turns codes into messages. error_raise
 * moves to the next slot and stores a code there; error_pop takes the newest code and steps back,
 * so errors come out in reverse order. Printing goes through error_pop, which means that reporting
 * an error also removes it. The ring is shared by the whole process and has no lock, so calls must
 * not overlap between threads.
 */
#include "wire/error.h"

namespace {

// A slot holding ERROR_NONE counts as empty; there is no separate count of entries.
int error_stack[ERROR_STACK_SIZE];
// Index of the newest entry, not of the next free slot. It starts at 0, so the first code raised
// goes into slot 1.
int error_position;

// Message texts by code; slots 124 to 149 have none.
const char *const error_texts[ERROR_TEXT_SLOTS] = {
    /* 0   */ "No Error Was Set",
    /* 1   */ "No Devices found on 1-Wire Network",
    /* 2   */ "1-Wire Net Reset Failed",
    /* 3   */ "Search ROM Error: Couldn't locate next device on 1-Wire",
    /* 4   */ "Access Failed: Could not select device",
    /* 5   */ "DS2480B Adapter Not Detected",
    /* 6   */ "DS2480B: Wrong Baud",
    /* 7   */ "DS2480B: Bad Response",
    /* 8   */ "Open COM Failed",
    /* 9   */ "Write COM Failed",
    /* 10  */ "Read COM Failed",
    /* 11  */ "Data Block Too Large",
    /* 12  */ "Block Transfer failed",
    /* 13  */ "Program Pulse Failed",
    /* 14  */ "Program Byte Failed",
    /* 15  */ "Write Byte Failed",
    /* 16  */ "Read Byte Failed",
    /* 17  */ "Write Verify Failed",
    /* 18  */ "Read Verify Failed",
    /* 19  */ "Write Scratchpad Failed",
    /* 20  */ "Copy Scratchpad Failed",
    /* 21  */ "Incorrect CRC Length",
    /* 22  */ "CRC Failed",
    /* 23  */ "Failed to acquire a necessary system resource",
    /* 24  */ "Failed to initialize system resource",
    /* 25  */ "Data too long to fit on specified device.",
    /* 26  */ "Read exceeds memory bank end.",
    /* 27  */ "Write exceeds memory bank end.",
    /* 28  */ "Device select failed",
    /* 29  */ "Read Scratch Pad verify failed.",
    /* 30  */ "Copy scratchpad complete not found",
    /* 31  */ "Erase scratchpad complete not found",
    /* 32  */ "Address read back from scrachpad was incorrect",
    /* 33  */ "Read page with extra-info not supported by this memory bank",
    /* 34  */ "Read page packet with extra-info not supported by this memory bank",
    /* 35  */ "Length of packet requested exceeds page size",
    /* 36  */ "Invalid length in packet",
    /* 37  */ "Program pulse required but not available",
    /* 38  */ "Trying to access a read-only memory bank",
    /* 39  */ "Current bank is not general purpose memory",
    /* 40  */ "Read back from write compare is incorrect, page may be locked",
    /* 41  */ "Invalid page number for this memory bank",
    /* 42  */ "Read page with CRC not supported by this memory bank",
    /* 43  */ "Read page with CRC and extra-info not supported by this memory bank",
    /* 44  */ "Read back from write incorrect, could not lock page",
    /* 45  */ "Read back from write incorrect, could not lock redirect byte",
    /* 46  */ "The read of the status was not completed.",
    /* 47  */ "Page redirection not supported by this memory bank",
    /* 48  */ "Lock Page redirection not supported by this memory bank",
    /* 49  */ "Read back byte on EPROM programming did not match.",
    /* 50  */ "Can not write to a page that is locked.",
    /* 51  */ "Can not lock a redirected page that has already been locked.",
    /* 52  */ "Trying to redirect a locked redirected page.",
    /* 53  */ "Trying to lock a page that is already locked.",
    /* 54  */ "Trying to write to a memory bank that is write protected.",
    /* 55  */ "Error due to not matching MAC.",
    /* 56  */ "Memory Bank is write protected.",
    /* 57  */ "Secret is write protected, can not Load First Secret.",
    /* 58  */ "Error in Reading Scratchpad after Computing Next Secret.",
    /* 59  */ "Load Error from Loading First Secret.",
    /* 60  */ "Power delivery required but not available",
    /* 61  */ "Not a valid file name.",
    /* 62  */ "Unable to Create a Directory in this part.",
    /* 63  */ "That file already exists.",
    /* 64  */ "The directory is not empty.",
    /* 65  */ "The wrong type of part for this operation.",
    /* 66  */ "The max len for this file is too small.",
    /* 67  */ "This is not a write once bank.",
    /* 68  */ "The file can not be found.",
    /* 69  */ "There is not enough space available.",
    /* 70  */ "There is not a page to match that bit in the bitmap.",
    /* 71  */ "There are no jobs for EPROM parts.",
    /* 72  */ "Function not supported to modify attributes.",
    /* 73  */ "Handle is not in use.",
    /* 74  */ "Tring to read a write only file.",
    /* 75  */ "There is no handle available for use.",
    /* 76  */ "The directory provided is an invalid directory.",
    /* 77  */ "Handle does not exist.",
    /* 78  */ "Serial Number did not match with current job.",
    /* 79  */ "Can not program EPROM because a non-EPROM part on the network.",
    /* 80  */ "Write protect redirection byte is set.",
    /* 81  */ "There is an inappropriate directory length.",
    /* 82  */ "The file has already been terminated.",
    /* 83  */ "Failed to read memory page of iButton part.",
    /* 84  */ "Failed to match scratchpad of iButton part.",
    /* 85  */ "Failed to erase scratchpad of iButton part.",
    /* 86  */ "Failed to read scratchpad of iButton part.",
    /* 87  */ "Failed to execute SHA function on SHA iButton.",
    /* 88  */ "SHA iButton did not return a status completion byte.",
    /* 89  */ "Write data page failed.",
    /* 90  */ "Copy secret into secret memory pages failed.",
    /* 91  */ "Bind unique secret to iButton failed.",
    /* 92  */ "Could not install secret into user token.",
    /* 93  */ "Transaction Incomplete: signature did not match.",
    /* 94  */ "Transaction Incomplete: could not sign service data.",
    /* 95  */ "User token did not provide a valid authentication response.",
    /* 96  */ "Failed to answer a challenge on the user token.",
    /* 97  */ "Failed to create a challenge on the coprocessor.",
    /* 98  */ "Transaction Incomplete: service data was not valid.",
    /* 99  */ "Transaction Incomplete: service data was not updated.",
    /* 100 */ "Unrecoverable, catastrophic service failure occured.",
    /* 101 */ "Load First Secret from scratchpad data failed.",
    /* 102 */ "Failed to match signature of user's service data.",
    /* 103 */ "Subkey out of range for the DS1991.",
    /* 104 */ "Block ID out of range for the DS1991",
    /* 105 */ "Password is enabled",
    /* 106 */ "Password is invalid",
    /* 107 */ "This memory bank has no read only password",
    /* 108 */ "This memory bank has no read/write password",
    /* 109 */ "1-Wire is shorted",
    /* 110 */ "Error communicating with 1-Wire adapter",
    /* 111 */ "CopyScratchpad failed: Ending Offset must go to end of page",
    /* 112 */ "WriteScratchpad failed: Ending Offset must go to end of page",
    /* 113 */ "Mission can not be stopped while one is not in progress",
    /* 114 */ "Error stopping the mission",
    /* 115 */ "Port number is outside (0,MAX_PORTNUM) interval",
    /* 116 */ "Level of the 1-Wire was not changed",
    /* 117 */ "Both the Read Only and Read Write Passwords must be set",
    /* 118 */ "Failure to change latch state.Could not open usb port through libusb",
    /* 119 */ "Libusb DS2490 port already opened",
    /* 120 */ "Failed to set libusb configuration",
    /* 121 */ "Failed to claim libusb interface",
    /* 122 */ "Failed to set libusb altinterface",
    /* 123 */ "No adapter found at this port number",
};

}  // namespace

// error_text returns this same pointer for every code without a message, so its callers never get
// null.
const char *const ERROR_TEXT_UNKNOWN = "Unknown error code";

// Never fails: when the ring is full, the new code overwrites the oldest one. A chain of failures
// longer than ERROR_STACK_SIZE therefore keeps its latest codes and loses its first.
void error_raise(int code) {
    // The position moves before the store, so that it always names the newest entry. From
    // ERROR_STACK_SIZE - 1 it wraps to 0.
    error_position = (error_position + 1) % ERROR_STACK_SIZE;
    error_stack[error_position] = code;
}

// Raising 9 and then 7 from the start fills slots 1 and 2. The first pop returns 7 and moves to
// slot 1, and the second returns 9 and moves to slot 0. Popping an empty slot returns ERROR_NONE
// and still steps back.
int error_pop(void) {
    int code = error_stack[error_position];
    // The slot must be emptied here, because error_pending and later pops judge a slot by its
    // content alone and would see the old code again once the ring came round.
    error_stack[error_position] = ERROR_NONE;
    // Zero is handled apart because -1 % ERROR_STACK_SIZE is -1 in C++, which would be an index
    // before the array.
    error_position = error_position == 0 ? ERROR_STACK_SIZE - 1 : error_position - 1;
    return code;
}

// Empties the newest slot only. The position stays, and older codes remain in the slots below it,
// where later pops can reach them.
void error_clear(void) { error_stack[error_position] = ERROR_NONE; }

// Looks at the newest slot without taking it, so it can be asked repeatedly. After error_clear it
// returns 0 even if older codes lie below.
int error_pending(void) { return error_stack[error_position] != ERROR_NONE ? 1 : 0; }

// The result points to constant text that lasts as long as the program; callers must not free it.
// Code 22 gives "CRC Failed", while -1 and 130 give ERROR_TEXT_UNKNOWN.
const char *error_text(int code) {
    // The range is tested before the table is read. The null test covers slots inside the table
    // that have no text, since the initializer leaves them null.
    if (code < 0 || code >= ERROR_TEXT_SLOTS || error_texts[code] == nullptr) return ERROR_TEXT_UNKNOWN;
    return error_texts[code];
}

// Prints one entry, for example "Error 22: CRC Failed". Calling it again prints the next older
// code, not the same one.
void error_print_to(FILE *stream) {
    // The code is taken off before printing, so it is gone even if the write to the stream fails.
    int code = error_pop();
    fprintf(stream, "Error %d: %s\r\n", code, error_text(code));
}

// Removes the newest code just as error_print_to does, so a caller that still needs the code must
// pop it and use error_text instead.
void error_print(void) { error_print_to(stdout); }
