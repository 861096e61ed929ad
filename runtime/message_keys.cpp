#include "runtime/message_keys.h"

namespace sb {
namespace {

// Station names come first where a station is concerned ('s'); kernel codes are shown plus 400.
constexpr MessageKey KEYS[] = {
    // Start-up, main loop, stop.
    {"START", "", false},
    {"RUN", "", false},
    {"STOP", "", false},
    {"TIMER_CONV", "", false},
    {"MV_CHG_WAIT", "d", false},
    {"MV_CHG_WAIT_REPEAT", "du", false},  // result, failures since the last report
    {"NOMEMORY", "", false},
    // Pacing of repeated statuses.
    {"STATUS_REPEATS", "u", false},     // the text appended to a repeated status: its count
    {"STATUS_REPEATED", "u", true},     // repeats of the status before, not posted
    {"STATUS_SUPPRESSED", "u", true},   // statuses beyond a slot's budget, not posted
    // Configuration.
    {"NOCT", "", false},
    {"NOTRIGGERS", "", false},
    {"CTINDEX", "", false},
    {"CTHEADER", "", false},
    {"CTRECORD", "", false},
    {"CTTAGVAL", "s", false},
    {"CTVALUES", "sddd", false},  // station, items, bytes of value slots, the offset limit
    {"CTCONV", "sd", false},
    {"ARRAY", "s", false},
    {"NO_BWTRIGGER", "s", false},
    // Mailbox link, stations and peers.
    {"IMX_INIT", "d", false},
    {"IMX_DS_REGISTER", "s", false},
    {"IMX_DS_QUERY", "sd", false},
    {"IMX_REFUSED", "dd", false},    // message type, result
    {"IMX_TIMEOUT", "ssu", false},   // READ or WRITE, station, the timeout in ms
    {"IMX_HELD_DROP", "su", false},  // station, the station's hold limit
    {"IMX_DS_TRIGGER", "sd", false},
    {"IMX_SEND", "sd", false},
    {"IMX_RECV", "sd", false},
    {"IMX_ERROR", "ssd", false},  // "READ", "WRITE" or "RCV", station, error
    {"IMX_MSG", "sd", false},
    {"MAX_MSG", "ds", false},
    {"IMX_BLOCK_SIZE", "sd", false},  // station, payload bytes the block would need
    // Kernel operations that failed: what, station, code.
    {"MV_WRITE", "ssd", false},
    {"MV_F_WRITE", "ssd", false},
    {"MV_READ", "ssd", false},
    {"MV_CLEAR_CHG", "ssd", false},
    {"MV_SET_CHG", "sd", false},
    {"MV_GET_CHG", "sd", false},
    {"MV_COUNT_MBX", "sd", false},
    // Conversions.
    {"IMX_BOUND", "sd", false},
    {"EX_MSG", "", false},
    {"EW_CONV", "sd", false},
    {"EX_CONVERT", "sd", false},
    // Debug log.
    {"DBG_CTLOAD", "", true},
    {"DBG_CTHEADER", "ddd", true},  // table, header bytes in the file, bytes read
    {"DBG_QUERY", "sddddd", true},
    {"DBG_READ", "sddddd", true},
    {"DBG_RECV", "sddddd", true},
    {"DBG_WRITE", "s", true},
    {"DBG_BLOCK_R", "s", true},
    {"DBG_BLOCK_W", "s", true},
    {"DBG_EXCEPT", "sd", true},
    {"DBG_LOGROTATE", "ss", true},    // the name that could not be moved, why
    {"DBG_LOGROTATE_OK", "s", true},  // the log file
    // The start banner's formats, used as they stand (no key can hold a space).
    {"START of %s: %s Version %d.%d\n\n", "ssdd", true},
    {"Log option %s not understood: the log file rotates at %llu bytes, %d files kept", "sUd",
     true},
    {"\r MVDOMAIN\t<%s>\n MVNAME\t\t<%s>\n MVUSER\t\t<%s>\n MVAPP\t\t<%s>\n MVBIN\t\t<%s>\n",
     "sssss", true},
};

}  // namespace

std::span<const MessageKey> task_message_keys() { return KEYS; }

}  // namespace sb
