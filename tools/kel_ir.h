/* SPDX-License-Identifier: GPL-2.0-or-later */
/* libkel_ir.so: the handset protocols of the kel tool for callers that only
 * speak C (the Python package): keys named by protocol and scancode in the
 * notation of the kernel's IR layer ("nec:0x0408"), recognised in IR
 * command arrays and encoded into them, the toggle state of RC-5 and RC-6
 * remotes, and the keys of Flipper Zero .ir and IRDB CSV files. It touches
 * no port: sending stays with libkel_dll.so (KEL_IR_Senden).
 *
 * Every call leaves a JSON document for KEL_IRP_Ergebnis, on failure
 * {"error": "what went wrong"}. Calls may run on several threads; each
 * thread has its own document. */
#ifndef KEL_IR_H
#define KEL_IR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Recognises the key an IR command array (801 slots) starts with.
 * Returns 1 when a protocol makes it, 0 when none does, -1 for a NULL
 * array. Document: {"scancode": "nec:0x0408" or null, "protocol": "nec"
 * or null, "toggle": 0/1 or null, "repeats": transmissions after the
 * first, "used": lengths they take, "total": lengths of the command}. */
int32_t KEL_IRP_Erkennen(const int32_t* IR_Befehl);

/* Fills IR_Befehl (801 slots) with the key `scancode` ("nec:0x0408"):
 * `transmissions` of it, the frame and its repeats (0: the protocol's
 * own), with the toggle bit `toggle` (0 or 1; protocols without one
 * ignore it). Returns 1, or 0 for a scancode that is refused (an unknown
 * protocol, bits the protocol cannot carry, more than one command holds)
 * and -1 for NULL arguments; the array is untouched then. Document:
 * {"scancode", "protocol", "carrier_hz", "carrier_note" (null when the
 * box's 38400 Hz serve), "carrier_refused" (true when too far off for the
 * receivers)}. */
int32_t KEL_IRP_Befehl(const char* scancode, int32_t transmissions, int32_t toggle, int32_t* IR_Befehl);

/* The held form of `transmissions` of the key (0: the protocol's own) with
 * the toggle bit `toggle`, for KEL_IR_Senden_halten: its first
 * transmission into Anfang (slot 0: 1) and its repeat into Wiederholung
 * (slot 0: the number of repeats), when the repeats differ from the first
 * (NEC's repeat code) and there are any; then 1. Returns 0 when the key
 * needs no held form (KEL_IRP_Befehl holds it), leaving both arrays as
 * they are; -1 for NULL arguments or a refused scancode. Both arrays
 * have 801 slots. Document: {"scancode", "repeats"}. */
int32_t KEL_IRP_Gehalten(const char* scancode, int32_t transmissions, int32_t toggle, int32_t* Anfang,
                         int32_t* Wiederholung);

/* The toggle bit (0 or 1) for this press of the remote of `scancode`, the
 * opposite of its last press as kept in `state_file` (1 for a remote never
 * pressed), recorded as its last press. NULL: the toggle store of the kel
 * tool and its lircd plugin, $XDG_STATE_HOME/kel/toggles (else
 * ~/.local/state/kel/toggles), "toggles-sim" beside it when virtual_box is
 * not 0. An empty state_file gives 0 and keeps nothing. -1 on failure (a
 * damaged or foreign file, one that cannot be written, a bad scancode).
 * Document: {"toggle": 0/1, "file": the store used, or null}. */
int32_t KEL_IRP_Umschalten(const char* state_file, int32_t virtual_box, const char* scancode);

/* Reads a remote file: kind 1 a Flipper Zero .ir file, 2 an IRDB CSV file,
 * 0 by its content. Returns the number of keys, -1 when the file cannot be
 * read (the document names the line). Document: {"keys": [{"name",
 * "line", "scancode" (null for a raw key), "carrier_hz", "lengths_us"
 * (a raw key's lengths, pulse first; [] otherwise)}]}. */
int32_t KEL_IRP_Datei(const char* path, int32_t kind);

/* The protocols: {"protocols": [{"name", "title", "carrier_hz", "toggle",
 * "presses"}]}. Returns their number. */
int32_t KEL_IRP_Protokolle(void);

/* Copies this thread's last document, NUL-terminated, into out when it fits
 * in out_size bytes (with the NUL) and returns its length without the NUL;
 * when it does not fit (or out is NULL) writes nothing and returns the
 * length, so that the caller can ask again with a buffer of that length
 * plus one. */
int32_t KEL_IRP_Ergebnis(char* out, int32_t out_size);

#ifdef __cplusplus
}
#endif

#endif
