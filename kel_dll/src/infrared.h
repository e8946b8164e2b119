/* SPDX-License-Identifier: GPL-2.0-or-later */
// Infrared: the command array, capture, learning, sending, the signal dump
// and the hex code text. All lengths are microseconds.
#pragma once

#include <cstdint>
#include <string>

#include "kel_dll.h"

namespace kel {

constexpr int kIrSlots = 801;  // TIR_Befehl: slots 0..800

// ---- Capture and dump --------------------------------------------------
extern int32_t IR_Anzahl;  // lengths of the last capture, -1 when no edge came

// Records a handset signal from DSR into Messpuffer (lengths in slots
// 1..IR_Anzahl), putting its findings in front of IR_Meldung; writes the
// dump when IR_Wav_Name is not empty. Bounded: 15 x Anfragen polls for the
// command (stray bursts included), then at most kMaxSignalSeconds x
// Anfragen polls of signal.
void IR_Aufnahme();
// A signal still going after this many seconds (Anfragen polls each) is
// cut off with " *Ueberlauf* ". The longest keys of real handsets, repeats
// included, last about a second.
constexpr int64_t kMaxSignalSeconds = 5;
// Counter ticks to microseconds, rounded half to even.
int64_t Ticks2us(int64_t ticks);
// Writes IR_Wav_Name + ".wav" from the lengths in Messpuffer.
void IR_Wav_Schreiben();

// ---- Sending -----------------------------------------------------------
extern int64_t IR_Startzeit;
int32_t ir_senden(const int32_t* befehl);
// A held key: anfang as ir_senden plays it, then wiederholung's sequence
// at least anzahl times and then for as long as weiter says, all as one
// signal; returns the repetitions of wiederholung sent.
int32_t ir_senden_halten(const int32_t* anfang, const int32_t* wiederholung, int32_t anzahl,
                         KEL_IR_Weiter weiter, void* kontext);
void IR_Traeger(int64_t periods);
void IR_Warte_bis(int64_t t_us);

// ---- Listening -----------------------------------------------------------
// The receiver's lengths as a stream (KEL_IR_Hoeren): pulses positive,
// spaces negative; returns how many were written.
int32_t ir_hoeren(int32_t* laengen, int32_t size, int32_t dauer_ms, int32_t* laufend);
// Ends the stream: the next listening call starts a new one.
void ir_hoeren_beenden();

// ---- Code text ---------------------------------------------------------
extern int32_t Puls_Mittel, Pausen_Mittel, Mittel_Anzahl;
constexpr int kPatternSlots = 101;  // bit pattern slots 0..100
struct Bitmuster {
    int32_t slot[kPatternSlots];
};
int32_t IR_Kurz_Mittel(int32_t a, int32_t e);
void IR_Mittelwerte();
// The bit pattern of the frame starting at slot a; last receives the last
// slot of the frame.
Bitmuster IR_Bitmuster(int32_t a, int32_t& last);
std::string Bytes2Hex(const Bitmuster& pattern);
std::string IR_Code_Text(const int32_t* befehl);
std::string Bits2Hex(std::string bits);
// x rounded to the nearest integer, ties to even; a range error when it
// does not fit 64 bits.
int64_t ir_runden(double x);

// ---- Learning ----------------------------------------------------------
extern int32_t IR_Einheit, IR_Wiederholungen, IR_Lange, IR_Teilung;
extern int32_t Puls_Min, Puls_Max, Pausen_Min, Pausen_Max;
void IR_Pulskorrektur();
void IR_Min_Max();
void IR_Wiederholung();
// Learning with its texts returned; the result is 1 when there are no
// findings.
int32_t ir_lernen(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                  bool mit_optimierung, const std::string& dateiname);
// The analysis that follows the capture: works on Messpuffer, IR_Anzahl
// and IR_Meldung as the capture left them, fills befehl (slot 0 must
// already be 1) and the texts, and returns the result of learning.
int32_t ir_auswerten(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                     bool mit_optimierung);

}  // namespace kel
