/* SPDX-License-Identifier: GPL-2.0-or-later */
/* libkel_edit.so: the assemble edit engine of the deck control layer for
 * callers that only speak C (the Python package). It drives the decks
 * through libkel_dll.so in the same process, so the port, the settings
 * (Halbbildrate, the Sony bus delays) and the virtual box are the caller's. */
#ifndef KEL_EDIT_H
#define KEL_EDIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the cut events of the CMX 3600 list in the file `list` from the
 * deck on channel `player` onto the deck on channel `recorder` (1 to 3),
 * both rolling `preroll` fields before each record-in (0: eight seconds;
 * at least six seconds; an event near the start of a tape rolls shorter,
 * down to six). `start_from` 0 starts at the first event of the plan (the
 * events in the order the recorder records them); else at the first event
 * numbered `start_from`, going on with the events after it in that order,
 * whatever their numbers (to resume a list). Sound-only events are
 * skipped; every reel is played from the tape in the player. `dry_run`
 * non-zero: checks the list, every point of it and both decks and moves no
 * tape. Every point is checked before any tape moves: an event whose decks
 * would have to be cued before the start of a tape (0:00:00:00) or run
 * beyond what a deck shows refuses the list. The port must be open
 * (KEL_set_Port) and set up (Setup_9600); a Sony deck whose bus delays
 * were never measured is measured first (a note says so).
 * Returns 0 when every event was recorded (or planned); 1 when an event
 * failed (the recorder is then taken out of record and both decks
 * stopped); 2 when the list was refused, holds nothing to edit (every
 * event left out, or none from `start_from` on) or a deck was not ready;
 * 3 when KEL_Edit_Abbrechen broke the edit off (the decks are then
 * stopped as for a failure); 4 for a NULL list. What happened is kept as a
 * JSON document for KEL_Edit_Ergebnis:
 *   {"events": [{"event", "record_in", "record_out", "source_in" (fields),
 *                "recorded" (false: planned or skipped), "skipped" (a
 *                reason or null), "preroll", "player_cue", "recorder_cue"
 *                (fields), "preroll_shortened", "record_in_error",
 *                "source_in_error", "record_out_error" (fields, positive
 *                when late), "rolls", "out_recorded_over"}],
 *    "notes": [texts], "error": text or null, "failed_event": N or null,
 *    "resume_from": N or null, "interrupted": true or false}
 * The error of a failed or broken-off event says what the decks showed
 * afterwards. Not safe to call from two threads at once (neither is
 * libkel_dll). */
int32_t KEL_Edit_Ausfuehren(const char* list, int32_t player, int32_t recorder, int32_t preroll, int32_t dry_run,
                            int32_t start_from);

/* Asked before the first event of another reel, with both decks paused:
 * the reel to put in the player and the event that needs it. Returns
 * non-zero to go on (the reel is in), 0 to stop there. */
typedef int32_t (*KEL_Edit_Rolle_Wechseln)(const char* reel, int32_t event, void* user);

/* As KEL_Edit_Ausfuehren, with the options as a JSON object (each may be
 * left out): "player" (1), "recorder" (2), "preroll" (fields, 0),
 * "dry_run", "start_from" (0), "preview" (run every event without
 * recording; the errors then say where recording would have begun and
 * ended), "review" (after the list, play each recorded event back from
 * 2 s before its record-in to 2 s after its record-out),
 * "transitions_as_cuts", "skip_black_aux" (see docs/editing.md) and
 * "one_tape" (play every reel from the tape in the player; without it,
 * reel_change is asked at each change of reel, and a NULL reel_change
 * stops the edit there with the point to resume from). Its JSON document
 * also holds "notes" (the plan's notes), "reels" (in the order they are
 * needed) and per event "part" and "reel". Returns as KEL_Edit_Ausfuehren;
 * 2 also for options that are not a JSON object. */
int32_t KEL_Edit_Ausfuehren_Optionen(const char* list, const char* options_json, KEL_Edit_Rolle_Wechseln reel_change,
                                     void* user);

/* Asks a running edit to stop at its next step (within a few seconds of
 * tape): it takes the recorder out of record, stops both decks and
 * returns 3. Safe from any thread and from a signal handler; a request
 * made while no edit runs is forgotten when the next one starts. */
void KEL_Edit_Abbrechen(void);

/* Copies the JSON document of the last KEL_Edit_Ausfuehren, NUL-terminated,
 * into out when it fits in out_size bytes (with the NUL) and returns its
 * length without the NUL; when it does not fit (or out is NULL) writes
 * nothing and returns the length, so that the caller can ask again with a
 * buffer of that length plus one. */
int32_t KEL_Edit_Ergebnis(char* out, int32_t out_size);

#ifdef __cplusplus
}
#endif

#endif
