/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * kel_dll.h - the C interface of libkel_dll.so
 *
 * The library drives an interface box on a PC serial port through the
 * port's 16550 UART, register by register: it learns and sends infrared
 * handset signals, reads and commands tape decks on Sony and Panasonic
 * wire buses, converts tape time codes and calibrates its own busy loops.
 *
 * Conventions
 * -----------
 * - Integers are int32_t unless stated; a Boolean is a uint8_t, 0 false and
 *   any other value true; the library writes 0 or 1.
 * - Texts are 8-bit (Windows-1252), NUL-terminated.
 * - A text result is written into a caller buffer `out` of `out_size`
 *   bytes: as much as fits, always followed by a NUL when out_size > 0.
 *   Where the function has no other result it returns the full length of
 *   the text without the NUL, like snprintf, so a result >= out_size means
 *   the text was cut. out == NULL together with out_size == 0 only
 *   measures. out == NULL with out_size > 0, or out_size < 0, is an invalid
 *   argument (error code 4).
 * - Call KEL_Init once before anything else.
 * - Calls must not overlap: the library keeps its state in globals and
 *   owns the UART during a call. Long calls block the caller (IR learning
 *   up to about 15 s before the first edge, calibration about 33 s, deck
 *   commands and exact waits for as long as the tape takes).
 *   A host that breaks the rule gets an error, not a crash: while a call
 *   that uses the port, the shared buffers or the settings runs, every
 *   other such call fails at once with code 5 and changes nothing. Only
 *   the time-code and text exports, KEL_Addiere and KEL_get_Fehler run
 *   beside any call. Every thread may make calls; each one gets the port
 *   rights it needs itself.
 *
 * Waits and the settings
 * ----------------------
 * Settings are stored as given, never checked, and the waits scale with
 * them. Warte_ms(ms) runs ms x Drehungen turns: Waehle_Kanal(3) waits 20
 * ms of them, IR sending 100 ms before and after. Learning polls the
 * receiver up to 15 x Anfragen times waiting for the command (stray
 * bursts of 2 to 20 lengths included), ends a signal after Anfragen div 2
 * polls of quiet, and cuts it off after 5 x Anfragen polls; at most about
 * 21 x Anfragen polls in all. At the true rates of the machine these are
 * milliseconds and seconds. Extreme values stretch them: with Drehungen
 * 2147483647 on a machine of 95000 turns/ms one "millisecond" lasts 22.6 s,
 * so Waehle_Kanal(3) takes 7.5 min and an IR send over 75 min; with
 * Anfragen 2147483647 on a machine of 700000 reads/s a learn gives up
 * after 12.8 h without a signal and may run 18 h in all. Zero or negative
 * values end these waits at once (a learn then times out at its first
 * poll).
 *
 * Errors
 * ------
 * Every export clears the error state of its thread on entry. A failing
 * call stops where the failure happened, keeps what it had already
 * written, returns 0 (or leaves its results as they stand) and records an
 * error that KEL_get_Fehler reports:
 *   0  the last call succeeded
 *   1  range error (an index or value outside its range)
 *   2  file I/O error
 *   3  port access (no permission, port not set up, bad KEL_PORT setting,
 *      no UART at the port)
 *   4  invalid argument (a NULL pointer where an address is required)
 *   5  another call of the library is running (in another thread): the
 *      call did nothing; try again when that one has returned
 *
 * Port selection (environment of the host process, read at first use,
 * or KEL_set_Port at run time)
 * -----------------------------------------------------------------------
 *   KEL_PORT unset or "hw"   real hardware: direct port I/O on x86 Linux.
 *                            Needs root (ioperm). Processor interrupts
 *                            cannot be switched off from user space; in
 *                            their place the timed sections run at the
 *                            highest SCHED_FIFO priority with memory
 *                            locked, where the process is permitted to.
 *                            COM1..COM8 (the setting Com) lie at 0x3F8,
 *                            0x2F8, 0x3E8, 0x2E8, 0x2F0, 0x3E0, 0x2E0,
 *                            0x260. Only the eight registers of the port
 *                            in use are opened. A port whose /dev/ttyS
 *                            device the kernel's serial driver holds open
 *                            (a getty, the kernel console) is refused with
 *                            code 3 and a message naming the holder.
 *   KEL_PORT=hw:comN=0xADDR[,comM=0xADDR...]
 *                            the same, with COM N at base address ADDR (in
 *                            hex, 0x100 to 0xFFF8; N 1 to 8): a serial
 *                            card at an address that the table does not
 *                            know, e.g. hw:com5=0xE800. The library still
 *                            names the port by Com; the others keep their
 *                            table addresses.
 *   KEL_PORT=hw:auto         the same, with the addresses the kernel gives
 *                            /dev/ttyS0../dev/ttyS7 (/sys/class/tty/ttySn/
 *                            port) for COM1..COM8 where a device exists;
 *                            may be combined with comN= items, which win.
 *                            A bad item, an address out of range or a COM
 *                            number given twice fails the call with code 3
 *                            naming the item; the next call reads KEL_PORT
 *                            again.
 *   KEL_PORT=sim[:k=v,...]   the virtual interface box: a simulated 16550
 *                            UART with the box, an IR handset and tape
 *                            decks behind it, running in virtual time
 *                            (docs/sim.md).
 *
 * Options of the virtual box, comma-separated key=value (an unknown key, a
 * bad value or a file that cannot be read or written fails the call with
 * code 3 and a message naming the key; the next call reads KEL_PORT again):
 *   ir_in=PATH        handset signal, LIRC mode2 text ("pulse N" / "space N"
 *                     in microseconds, '#' comments); default: a built-in
 *                     pulse-distance key (a frame and two repeats). A
 *                     regular file of at most 4 MiB (4194304 bytes); pipes,
 *                     devices and larger files are refused
 *   ir_out=PATH       what the IR transmitter emits (channels 0 and 3),
 *                     appended as mode2 text demodulated from the carrier; a
 *                     send ends after 0.5 s dark with "space 500000"
 *   trace=PATH        one line per port access: virtual time in ns, "in" or
 *                     "out", address, value; also "warte N" per busy loop
 *                     and "irq_off LENGTH_NS" per interrupts-off section
 *   (ir_out or trace on a pipe that nobody reads is refused. A write to
 *   either that fails, a full disk say, fails the call during which it
 *   shows with code 2; the trace is written in blocks, and its last lines
 *   go out when the box is dropped, where a failure can no longer be
 *   reported.)
 *   stretch=US        the receiver lengthens every pulse by US [0]
 *   jitter=US         every received edge moves by up to +-US [0]
 *   seed=N            random seed for jitter, os_jitter, the decks, the bus
 *                     delay and the UART's baud clock at power-on [1]
 *   presses=N         handset presses per selection of channel 3 [3]
 *   press_gap_ms=N    quiet between two presses [1000]; the first press
 *                     starts 300 ms after a write to MCR selects channel 3
 *   press_at=MS[*N]+..  the handset presses only then: N presses [1] from
 *                     MS ms of virtual time on, whatever the channel (not
 *                     with presses)
 *   realtime=0|1      the virtual clock keeps to the machine's: the box
 *                     waits while ahead and catches up while left alone [0]
 *   ir_idle=0|1       DSR level of the quiet receiver [0]
 *   reads_per_s=N     port accesses per second of the simulated PC [700000]
 *   turns_per_ms=N    busy-loop turns per millisecond (at least
 *                     1000) [95000]
 *   tx_stuck=1        the transmitter never empties (THRE stays clear)
 *   baud_phase_reset=0|1  whether a divisor write restarts the transmitter's
 *                     bit clock (1) or the clock keeps its phase (0) [0]
 *   os_jitter=PERCENT with interrupts on, that share of byte times loses a
 *                     random slice of time to the operating system [0]
 *   com=N             the box sits on COMN only, other COM ports read 0xFF;
 *                     default: every COM port reaches it
 *   deck1=, deck2=, deck3=  sony|panasonic|none: a tape deck on box
 *                     channel 1, 2 or 3, sending one telegram per field on
 *                     its own clock [none]
 *   deckN_time=[-]H:MM:SS:FF  deck N's time code at its first telegram, in
 *                     frames [0:00:00:00]
 *   deckN_status=N    deck N's status byte at the start, 0..255 [0]; the
 *                     time code moves by what it says (play, record, wind)
 *   deckN_rate=50|60  deck N's fields per second [50]
 *   deckN_quiet_ms=N  deck N stops sending from N ms of virtual time on
 *   deckN_accept=N    deck N obeys a command read in N telegrams in a row,
 *                     1..100 [1]; Sony: 0x18 and the command byte in the
 *                     host's slots 0 and 1; Panasonic: the break level read
 *                     in the middle of block 2's data runs
 *   deckN_ppm=N       deck N's clock runs off by N parts per million,
 *                     -1000..1000, positive slow [0]
 *   deckN_kinds=K+K.. the telegram kinds deck N sends by turns (Sony 0..15,
 *                     Panasonic 0, 32, 64, 96) [Sony 3, 4 and 2;
 *                     Panasonic 32, 96]
 *   deckN_user=HHHH   user bits in kinds that carry no time [0000]
 *   deckN_head=HHHHHH Panasonic bytes 1 to 3 [000000]
 *   deckN_spare=0|1   set the bits that carry no time [0]
 *   deckN_gap_us=N    a gap of N us after each telegram instead of the rest
 *                     of the field, 1000..1000000
 *   deck_jitter_us=N  every slot or run edge of every deck moves by up to
 *                     +-N us, 0..50 [0]
 *   deck_phase_us=N   every telegram starts a seeded random 0..N us after
 *                     its field, 0..20000 [0]
 *   pana_cts_early=0|1  Panasonic data on CTS from the DSR change before
 *                     its data run [0]
 *   pana_cts_skew_us=N  each Panasonic CTS change N us after (negative:
 *                     before) its DSR change, -50..50 [0]
 *   pana_cts_bounce_us=N  each Panasonic CTS change crosses three times
 *                     within N us, 0..50 [0]
 *   sony_slot_us=N    from one Sony byte slot's start to the next,
 *                     1100..1600 [1458, 14 bit times]
 *   bus_latency_us=N  delay from a Sony bus edge to the CTS change the UART
 *                     sees, 0..10000 [0]
 *   bus_jitter_us=N   and a seeded random extra delay of 0..N us per edge,
 *                     0..1000 [0]
 *   deck_log=PATH     one line per telegram: "t=NS end=NS ch=N make=M
 *                     status=N kind=N fields=N tc=[-]H:MM:SS:FF bytes=HEX
 *                     host=HEX|-" (docs/sim.md)
 * The performance counter runs at 10 MHz; reading it costs 50 ns.
 */
#ifndef KEL_DLL_H
#define KEL_DLL_H

#include <stdint.h>

#if defined(KEL_BUILDING_LIBRARY)
#define KEL_API __attribute__((visibility("default")))
#else
#define KEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of KEL_get_Fehler. */
#define KEL_OK 0
#define KEL_ERR_RANGE 1
#define KEL_ERR_FILE 2
#define KEL_ERR_PORT 3
#define KEL_ERR_ARGUMENT 4
#define KEL_ERR_BUSY 5

/* The settings record, ten slots in this order. Defaults after KEL_Init in
 * brackets. */
typedef struct TWerte {
    int32_t Com;             /* COM port 1..8, other values mean COM1 [1] */
    int32_t Drehungen;       /* busy-loop turns per millisecond, any value
                              * stored as given; 0 or less makes Warte_ms
                              * return at once [95000] */
    int32_t Anfragen;        /* UART status reads per second [700000] */
    int32_t Toleranz;        /* percent band of the calibration sampler [10] */
    int32_t Impulskorrektur; /* microseconds, learning mode 1 pulse fix [80] */
    int32_t Lernmodus;       /* IR learning mode, 1 or 2 [2] */
    int32_t Bitversatz_1;    /* wire-bus byte delay point 1, loop turns [0] */
    int32_t Bitversatz_2;    /* wire-bus byte delay point 2, loop turns [0] */
    int32_t Halbbildrate;    /* time-code fields per second [50] */
    int32_t IR_Sendekanal;   /* channel selected for IR sending [0] */
} TWerte;

/* A time code: sign and magnitudes. Vorzeichen is '-' for negative values,
 * a blank otherwise. Halbbilder counts fields (two per frame). */
typedef struct TZeit {
    char Vorzeichen;
    int32_t Stunden;
    int32_t Minuten;
    int32_t Sekunden;
    int32_t Halbbilder;
} TZeit;

/* The IR command array: slot 0 repetitions, then pulse and pause lengths
 * in microseconds in turn, ended by the first 0. */
#define KEL_IR_SLOTS 801
typedef int32_t TIR_Befehl[KEL_IR_SLOTS];

/* ---- Errors (extension) ------------------------------------------------ */

/* Code of the last call on this thread (0 when it succeeded); writes the
 * message into out (empty when there was no error). */
KEL_API int32_t KEL_get_Fehler(char* out, int32_t out_size);

/* ---- Port selection (extension) ------------------------------------------ */

/* Chooses the port at run time: port is a text as KEL_PORT takes it ("hw",
 * "hw:...", "sim", "sim:key=value,..."). The backend it names replaces the
 * one in use, which is dropped (a virtual box closes its files); the
 * settings and the addresses of the last port set-up stay. The new
 * backend is made before the old one goes, and for "hw" no port is opened
 * before its first access. An empty text goes back to the default: the
 * port in use is dropped and KEL_PORT is read again at the next port
 * access. A text that is not understood, a bad option or a file that
 * cannot be opened fails with code 3 naming it and leaves the port in use
 * as it was; NULL is code 4. Returns 1 (0 when it failed). Without a call
 * of it, KEL_PORT decides as described above. */
KEL_API int32_t KEL_set_Port(const char* port);

/* ---- Settings and frame --------------------------------------------------- */

/* Stores the default settings and resets the wire-bus state. Touches no
 * hardware. Returns 1. */
KEL_API int32_t KEL_Init(void);
/* Stores ten settings, slot order as in TWerte. Nothing is validated. 1. */
KEL_API int32_t KEL_set_values(int32_t Com, int32_t Drehungen, int32_t Anfragen,
                               int32_t Toleranz, int32_t Impulskorrektur,
                               int32_t Lernmodus, int32_t Bitversatz_1,
                               int32_t Bitversatz_2, int32_t Halbbildrate,
                               int32_t IR_Sendekanal);
/* Copies the ten settings into *Werte. Returns 1 (0 on a NULL pointer). */
KEL_API int32_t KEL_get_values(TWerte* Werte);
/* Stores *Com / *Drehungen / *Anfragen. Return 1 (0 on a NULL pointer). */
KEL_API int32_t KEL_set_Com(const int32_t* Com);
KEL_API int32_t KEL_set_Drehungen(const int32_t* Drehungen);
KEL_API int32_t KEL_set_Anfragen(const int32_t* Anfragen);
/* Stores the IR send channel as given, unchecked (KEL_get_values returns
 * it unchanged); KEL_IR_Senden selects the channel of its two low bits,
 * Kanal & 3, so 4 sends on channel 0 and -1 on channel 3. Returns 1. */
KEL_API int32_t KEL_set_IR_Sendekanal(int32_t Kanal);
/* Current settings Drehungen (turns/ms) and Anfragen (reads/s). */
KEL_API int32_t KEL_get_Drehungen(void);
KEL_API int32_t KEL_get_Anfragen(void);
/* a + b, wrapping around in 32-bit two's complement. */
KEL_API int32_t KEL_Addiere(int32_t a, int32_t b);

/* ---- UART port access --------------------------------------------------- */

/* Programs the UART of port Com: baud_code 115 (115200), 600, 1200, 2400,
 * 4800, 9600, 19200, 38400 or 57600 (any other: 9600); line is the LCR
 * value (3 = 8N1, 2 = 7N1); above 255 it fails with a range error before
 * any register is written. Interrupts and FIFOs off; MCR untouched.
 * The register addresses that the other port calls and the wire-bus
 * calls use are cached only once the UART has been programmed: a refused
 * set-up (line above 255, a port the backend may not use) caches none
 * and leaves the port as it was, not set up at all or set up on the old
 * port. (Caching them first, before the refusal, would leave a port that
 * looks set up but whose UART was never programmed.) */
KEL_API void COM_setup(uint16_t baud_code, uint16_t line);
/* COM_setup(9600, 3). */
KEL_API void Setup_9600(void);
/* Writes MCR: RTS is bit 1, DTR bit 0. Needs a prior COM_setup. */
KEL_API void Set_RTS_DTR(uint8_t RTS, uint8_t DTR);
/* Selects box channel Kanal AND 3 through DTR/RTS; channel 3 waits 20 ms.
 * Returns 1 (0 when it failed). Needs a prior COM_setup. */
KEL_API int32_t Waehle_Kanal(int32_t Kanal);
/* Reads CTS, DSR and the receive line. A line that changed since the last
 * read is reported by a latch that alternates on every change. */
KEL_API void Get_CTS_DSR_RxD(uint8_t* CTS, uint8_t* DSR, uint8_t* RxD);

/* ---- Busy waits --------------------------------------------------------- */

/* Runs n turns of the busy loop (nothing when n <= 0). */
KEL_API void Warte(int32_t n);
/* Waits ms milliseconds: ms times Warte(Drehungen). */
KEL_API void Warte_ms(int32_t ms);

/* ---- Loop calibration --------------------------------------------------- */

/* Measures Drehungen and Anfragen on port Com and stores them. Sends
 * 0xFF bytes back to back at 9600 baud (8N1, left so programmed) in up to
 * 31 runs of 1021 bytes, the first undelayed, each later one with every
 * byte delayed by a growing number of loop turns; about 33 s on hardware.
 * Returns:
 *   3..30  the number of delayed runs; text empty; both settings stored;
 *   0      fewer than 3 delayed runs; text "** Achtung: Iterationen < 3 **";
 *          both settings stored all the same;
 *   -1     THRE clear right after set-up; text " *COM ? "; nothing sent,
 *          settings unchanged. Also when no UART answers at the port
 *          (its line status reads 0xFF, or THRE never clears after a byte
 *          is sent): then error 3 as well, "no UART answers at COMn".
 * Before the THRE test the transmitter is given time to empty (up to
 * Anfragen div 20 reads of LSR, at least 20000 and at most 5000000), so
 * that one calibration may follow another at once.
 * runs receives the number of delayed runs, spread the standard deviation
 * of the per-run turn estimates (turns/ms), meancount the mean number of
 * undisturbed byte times per run (of 1000): a byte time in which the
 * thread lost more than Toleranz percent of it to the operating system
 * counts as disturbed, so 1000 - meancount tenths of a percent is the
 * share of disturbed byte times that the calibration saw. text follows the text-buffer
 * convention (NULL with text_size 0 drops it). NULL outputs: error 4,
 * nothing touched. A transmitter that stops mid-run (THRE clear for ten
 * million reads): error 3, settings unchanged. */
KEL_API int32_t KEL_Bestimme_Drehzahl(int32_t* runs, int32_t* spread,
                                      int32_t* meancount, char* text,
                                      int32_t text_size);
/* The same, discarding the outputs; returns the same result. */
KEL_API int32_t KEL_Bestimme_Drehzahl_solo(void);
/* How much the operating system disturbed the last calibration of this
 * process: the byte times, of the 1000 counted in its undelayed run, in
 * which the calling thread lost more than Toleranz percent of the byte
 * time (so the count of status reads fell below the tolerance band);
 * tenths of a percent. A slice taken near the end of a byte time spoils
 * the next one's count too (its byte was already queued), so this is
 * about 1.5 times the share of byte times interrupted. -1 when no
 * calibration has counted a run since the library was loaded (or the
 * last one found no UART). Undelayed, the count of a byte time is the
 * largest, so a lost tenth of it cannot be mistaken for rounding, as it
 * can in meancount's late runs of few reads. */
KEL_API int32_t KEL_get_Kalibrier_Stoerung(void);

/* ---- Time codes (fields at Halbbildrate per second) ---------------------- */
/*
 * A time code is a record TZeit, a signed count of fields ("ZInt", R fields
 * a second, R = Halbbildrate, two fields a frame) or text. Texts written:
 *   short form " h:mm:ss"     full form " h:mm:ss.ff" (ff = fields div 2)
 * The first character is the sign (blank or '-'); only the units digit of
 * the hours is shown (12 hours show as 2). A time run is a longest run of
 * the characters blank, '-', '.', '0'-'9', ':' in a text, counted from 1
 * whether or not it holds a digit. Reading a run: a '-' anywhere makes it
 * negative; no ':' reads seconds, one ':' minutes and seconds, two or more
 * hours, minutes and seconds (numbers behind the third are ignored); a '.'
 * adds the next number as the frame number (doubled into fields). Values
 * are taken at face value, not limited to their ranges.
 *
 * Errors: every function that turns fields into seconds or back (ZInt2Z,
 * Z2Zint, ZInt2Str, ZInt2Str_Frame, Str2ZInt, Str2ms, Voll_Format,
 * incZString, decZString) fails with code 1, "time code operations need
 * Halbbildrate > 0 (it is N)", while Halbbildrate <= 0 (before KEL_Init,
 * for one), whatever the text. A number of a time text above 2147483647
 * reads as 0, as in Str2I, so the field that it would fill is 0 and a
 * later number of the text still reads ("1420 2147483648:" is 1420
 * minutes and 0 seconds); that is no error. What fails with code 1,
 * naming the value, instead of wrapping: a time code whose count of
 * fields does not fit in 32 bits (99999:00:00 at 50 fields a second), a
 * doubled frame number beyond 32 bits (.1500000000), and a millisecond
 * value of Str2ms beyond 32 bits.
 * A NULL record or text is code 4. Failed calls return 0, leave records
 * unchanged and write an empty text into a valid buffer.
 */

/* Clears *z: blank sign, four zeros. */
KEL_API void ZClear(TZeit* z);
/* Fills *z with the normalised time code of v fields (minutes and seconds
 * 0..59, fields 0..R-1). */
KEL_API void ZInt2Z(int32_t v, TZeit* z);
/* Field count of *z, each field taken at face value; negative when
 * Vorzeichen is '-'. */
KEL_API int32_t Z2Zint(const TZeit* z);
/* Short form and full form of *z (fields as they stand; any sign character
 * but NUL is copied, NUL shows as a blank) or of v fields. Return the text
 * length. */
KEL_API int32_t Z2Str(const TZeit* z, char* out, int32_t out_size);
KEL_API int32_t Z2Str_frame(const TZeit* z, char* out, int32_t out_size);
KEL_API int32_t ZInt2Str(int32_t v, char* out, int32_t out_size);
KEL_API int32_t ZInt2Str_Frame(int32_t v, char* out, int32_t out_size);
/* The n-th time run of text without surrounding blanks; empty when n < 1,
 * when there is no such run or when it holds no digit. */
KEL_API int32_t NurZeitString(const char* text, int32_t n, char* out,
                              int32_t out_size);
/* Reads the n-th time run of text into *z as it stands (not normalised);
 * a cleared record when there is none. */
KEL_API void Str2Z(const char* text, int32_t n, TZeit* z);
/* Field count of the n-th time run of text; 0 when there is none. */
KEL_API int32_t Str2ZInt(const char* text, int32_t n);
/* Milliseconds of the first time run: fields x (1000 div Halbbildrate),
 * the quotient truncated first (16 ms a field at 60). */
KEL_API int32_t Str2ms(const char* text);
/* The n-th time run, normalised, in full form (" 0:00:00.00" without). */
KEL_API int32_t Voll_Format(const char* text, int32_t n, char* out,
                            int32_t out_size);
/* The first time run one frame (two fields) later / earlier in full form,
 * without the text around it; the text unchanged when its first time run
 * holds no digit. */
KEL_API int32_t incZString(const char* text, char* out, int32_t out_size);
KEL_API int32_t decZString(const char* text, char* out, int32_t out_size);

/* ---- Text fields -------------------------------------------------------- */

/* The n-th run of decimal digits of text (n from 1); 0 when there is none,
 * when n < 1 or when it exceeds 2147483647. A '-' is not part of a number. */
KEL_API int32_t Str2I(const char* text, int32_t n);
/* Text before the first ';' (the whole text when there is none). */
KEL_API int32_t Befehl(const char* text, char* out, int32_t out_size);
/* At most 500 characters after the first ';'; empty without one. */
KEL_API int32_t Kommentar(const char* text, char* out, int32_t out_size);
/* Characters 2 up to the one before the first ',' (the first character
 * never belongs to the result: "12,5" gives "2"); empty without a ','. */
KEL_API int32_t Vorkomma(const char* text, char* out, int32_t out_size);
/* At most 100 characters after the first ','; empty without one. */
KEL_API int32_t Nachkomma(const char* text, char* out, int32_t out_size);

/* ---- Wire-bus decks ----------------------------------------------------- */
/*
 * Up to three decks hang on channels 1 to 3 of the box, on a Sony or a
 * Panasonic wire bus; the make is detected afresh on every call (about
 * 50 ms of modem-status reads). These calls use the UART addresses of the
 * last port set-up: call COM_setup or Setup_9600 once before the first of
 * them (without it they fail with code 3 before any port access). Time on
 * the bus is counted in status reads, so Anfragen (and for commands
 * Drehungen) should have been measured with KEL_Bestimme_Drehzahl.
 *
 * The decoded status lives in one record per make, not per deck: a field
 * that no telegram of a call carried keeps the value of an earlier call.
 *
 * A deck that goes quiet: the captures end by themselves after at most
 * about a second of silence each. The waits for a single line change in
 * the command sender and the bus measurement give up after Anfragen polls
 * (about one second, at least 1 poll); the call then fails with code 3 and
 * a message naming the channel and what did not come, for instance
 * "channel 1: the deck went quiet: no CTS change (start of a byte slot)
 * within 700000 polls". Interrupts are on again whenever a call returns,
 * and a Panasonic command that fails mid-byte takes its break off the bus.
 */

/* Status of the deck on channel Kanal (1 to 3): *Zeit receives its tape
 * time code, Hersteller "Sony", "Panasonic" or "" (no deck detected),
 * Statustext the status symbol and the status byte in hex: for Sony the
 * symbol, two blanks and two digits ("> " "  " "06" = ">   06"), for
 * Panasonic the symbol, one blank and two digits ("> " " " "08"); "??"
 * when no deck was detected. *Laeuft is 1 when the deck plays (the
 * symbol "> "). *Zeit is written only when a make was detected. Symbols:
 * Sony 3 ">>", 4 "* ", 6 "> ", 7 and 20 "II", 103 "+ ", 119 "- ",
 * 131 "<<", 151 "I<"; Panasonic by the low four bits 2 "<<", 3 ">>",
 * 8 "> ", 9 and 11 "II", 10 "* "; any other status two blanks.
 * Channels other than 1 to 3: "??", "", not running, no port access.
 * Blocks for the detection and then a 50-byte capture and four telegrams
 * (Sony, about a quarter of a second at 50 fields a second) or a 340-run
 * sampling (Panasonic, about three telegrams). It is the only
 * call that measures the Panasonic bus thresholds: query a Panasonic deck
 * before waiting on it or commanding it. On a Sony deck the gap threshold
 * is measured from a 50-byte capture; when that capture ended because the
 * bus went quiet, its last wait (the one that ran out) is left out of the
 * threshold: it is no gap between telegrams, and taken in it would raise
 * the threshold to about half a second, so that every later capture on a
 * quiet bus waited that long (a Warte_exact some 5 minutes). The texts
 * follow the text-buffer
 * convention. NULL Zeit or Laeuft, or a bad buffer: code 4, no port
 * access.
 * Only telegrams that came whole and have the bus's layout are decoded
 * (Sony: eight bytes between two gaps; Panasonic: seven blocks of 16 runs,
 * each led by a long run, after a gap, every data run with a poll besides
 * the one that saw its clock change; the time digits in their ranges).
 * A Panasonic frame telegram (kind 0x60) carries only the low four bits
 * of the minutes: the rest, and the hours where the minutes turn over,
 * come from the hours and minutes last decoded of the same deck in the
 * call (a kind-0x20 telegram); before one came, the minutes stay open.
 * The reading must end in a row of at least two whole telegrams with
 * nothing lost or refused between them, holding every kind of telegram
 * that came whole in the call, so that no part of the time code is older
 * than a damaged telegram; its minutes must be known, and the telegrams
 * of the seconds and of the frames (Sony: and the hours) it joins must
 * lie in one second (on a Sony deck that moves at play speed this shows
 * from the two telegrams before), so that the time code is one the deck
 * sent. When the usual captures did not bring such a row, up to 12 more
 * telegrams are read. The usual captures are always made: a first
 * capture that ended because the deck fell quiet is decoded like any
 * other (only one too short to find a telegram rhythm ends the call at
 * once). An undisturbed call makes the same port accesses as ever, except
 * where a second begins between its last two telegrams. Failures, code 3,
 * the decoded records and the bus thresholds left as they were and *Zeit
 * unchanged: "channel N: the deck went quiet: ..." when the deck stopped
 * sending; "channel N: the deck's telegram was damaged: WHAT; ..." when no
 * whole reading came (the operating system took the processor from the
 * capture too often: try again); "channel N: the deck's telegrams give no
 * whole time code (WHY) ..." when whole telegrams came but never made one
 * (a Panasonic deck that sends no kind-0x20 telegram). */
KEL_API void Update_Zaehler(int32_t Kanal, TZeit* Zeit, char* Hersteller,
                            int32_t Hersteller_size, char* Statustext,
                            int32_t Statustext_size, uint8_t* Laeuft);
/* Blocks until the deck on channel Kanal (only its two low bits count)
 * has reached the time code Ziel, in fields at Halbbildrate per second:
 * it waits for the telegram that shows the whole second at or below Ziel
 * (s = the largest multiple of Halbbildrate not above Ziel, for negative
 * targets too), then r + 1 telegrams more, r = Ziel - s + 1. A Sony deck
 * sends the seconds and the frames in telegrams of their own: a telegram
 * whose frame count fell while the seconds stayed (its frames telegram came
 * first) shows the next second. Gives up on
 * the whole second after 501 telegrams (a stopped deck, a dead bus): read
 * the position afterwards with Update_Zaehler when it matters. Returns at
 * once when no deck is detected. Panasonic decks use the thresholds of the
 * last Update_Zaehler on a Panasonic deck. A Panasonic deck shows hours 0
 * to 15 only: a target beyond 15:59:59 (or below -15:59:59) fails with
 * code 1 after the detection, before any sampling, naming it. Panasonic
 * telegrams are counted by the runs each sampling held: one that holds a
 * gap alone (those thresholds came out below half a gap) counts none, one
 * that ran on through a gap that the operating system cut short counts
 * two, up to 5 (r + 1) + 4 samplings in all after the whole second. When
 * the telegram that began the whole second came damaged, the time part of
 * a damaged telegram and, on a playing deck, the fields its telegrams
 * carry tell how many telegrams ago the second began, and the wait counts
 * from there; where they do not, from the latest telegram that can have
 * begun it (late, never early). Halbbildrate <= 0 (or a target
 * whose whole second lies below -2147483648 fields) fails with code 1
 * before any port access. The r + 1 telegrams after the whole second are
 * at most 501 as well: r is below one second of fields, so this matters
 * only at a Halbbildrate above 500 (2147483647 would make r up to 2^31 - 1,
 * some 500 days of telegrams). The longest wait is therefore the
 * detection (Anfragen div 20 status reads, about 50 ms), on Sony a 50-byte
 * capture (about 7 telegrams, or one second of silence on a quiet bus),
 * then 501 + 501 telegrams: about 21 s at 50 telegrams a second. On a dead bus every capture ends at its gap
 * threshold instead, so the call returns sooner. */
KEL_API void Warte_exact(int32_t Kanal, int32_t Ziel);
/* Extension. Waits on the channel selected now for the next change of CTS
 * or DSR: called in the gap between two telegrams (where Warte_exact and
 * KEL_Warte_Telegramme return; a Panasonic Update_Zaehler may return
 * inside a telegram), that is the first edge of the deck's next telegram. *Zeit_ns receives the performance counter at the read that saw
 * it, in nanoseconds (virtual time on the box): two such times, on one deck
 * or on two, tell where their fields begin against each other. Returns 1;
 * 0 on failure: NULL Zeit_ns (code 4, no port access), no port set up
 * (code 3, no port access), or no change within Anfragen div 10 modem-status
 * reads, about a tenth of a second (code 3, "channel N: the deck went quiet:
 * no line change within ... polls; no telegram start was seen"). */
KEL_API int32_t KEL_Telegrammanfang(int64_t* Zeit_ns);
/* Extension. Waits for Anzahl (1 to 501) telegrams of the deck on the
 * channel selected now, as Warte_exact waits after its whole second, and
 * returns in the gap after the last of them. The first is the telegram
 * under way at the call (its rest), or the next one when the call comes in
 * a gap. It detects no make: the deck must be the one the last wire-bus call
 * detected on this channel (Update_Zaehler, Warte_exact, Sende_Draht_Befehl),
 * and a Panasonic deck is sampled with the thresholds of the last
 * Update_Zaehler on one. Meant for a wait from a point whose field is known
 * (the return of a command or of a wait) to a target whose whole second
 * has already begun, where Warte_exact would count from the wrong
 * telegram. Panasonic telegrams are counted as Warte_exact counts them
 * (by the runs of each sampling). Fails with code 1 for Anzahl outside 1 to 501 and with code 3
 * when no deck was detected on the channel selected now (or no port was
 * set up), both before any port access. Bounded as the captures of
 * Warte_exact are: a deck that goes quiet ends each capture after about a
 * second of silence. */
KEL_API void KEL_Warte_Telegramme(int32_t Anzahl);
/* Sends transport command Befehlsnummer to the deck on channel Kanal and
 * repeats it, one telegram (Sony) or pass (Panasonic) at a time, until the
 * deck's status shows what the command awaits or its budget is used up.
 * Only a telegram read during the call says the deck is there already
 * (result 0) or, on Panasonic, that a pass brought the awaited status:
 * when the first captures bring no whole telegram, up to 4 more are read,
 * and without one the command is sent (a pause toggle then awaits status
 * 0 with budget 10).
 * Commands, with the status each awaits: 1 play ("> "), 2 stop, 3 pause
 * (toggles between a state and its "II"), 4 rewind ("<<"), 5 fast forward
 * (">>"), 6 record ("* "), 7 ("- "), 8 ("+ "), 9 and 12 (status 0),
 * 13 and 14 (Sony status 134 and 150, Panasonic "> "). Returns
 *   1..88 (Sony) or 1..87 (Panasonic)  telegrams or passes used;
 *   0    the deck already showed the awaited status and nothing was sent;
 *        Sony also when no telegram rhythm has been measured since
 *        KEL_Init (run Update_Zaehler on the deck first);
 *   -1   Kanal not 1 to 3, no deck detected, or the call failed
 *        (KEL_get_Fehler: code 3 when the deck went quiet mid-command);
 *   -2   Befehlsnummer is not a command (0, 10, 11, below 0, above 14);
 *   -3   Sony: the awaited status did not come within 88 telegrams;
 *   -13  Panasonic: it did not come within 87 passes.
 * A command with a budget of 10 or less returns its count even when the
 * awaited status never came. Blocks up to the budget: 90 telegrams (about
 * 2 s at 50 fields a second) for most commands, 91 passes of about one
 * telegram each on Panasonic. Sony commands use the 9600-baud set-up, the
 * gap threshold and Bitversatz_1 and _2 that the last Update_Zaehler,
 * Warte_exact or UART_Messroutine on a Sony deck left; a Panasonic command
 * leaves the UART at 115200 baud, 8N1. Interrupts are off (see the port
 * selection above) from each Sony slot's start edge to the write of the
 * second byte. A Panasonic command looks for the long run at a block's
 * head in at most 449 runs; thresholds measured on another bus that find
 * none fail the call with code 3 ("no block start ..."), the break off. */
KEL_API int32_t Sende_Draht_Befehl(int32_t Kanal, int32_t Befehlsnummer);
/* Measures where a byte sent into a Sony telegram lands and stores the
 * fitted delays Bitversatz_1 and Bitversatz_2 (loop turns from a slot's
 * start edge to the transmit start that puts the start bit on bit
 * position 1 and 2). Works on the channel selected now (select it with
 * Waehle_Kanal or Update_Zaehler first). Sweeps the delay up in steps of
 * Drehungen div 1000 turns (at least 1), two or three probes a step, each
 * one telegram, until a probe lands on position Bitstellen or after 1000
 * steps, then fits a line over positions 1 to Bitstellen - 1 (Bitstellen
 * 5 is usual; 2 or less gives the fallback line 1 + x, 2 and 3; 6 or more
 * always runs all 1000 steps, about 40 s at 50 fields a second). Returns
 * 1 when the channel carries a Sony deck (measured, or nothing changed
 * when no telegram rhythm was found), -1 when it does not or when the
 * call failed: Bitstellen above 11 fails with code 1 after the sweep, a
 * deck that goes quiet with code 3; the settings are then unchanged.
 * Interrupts are off in each probe from the start edge to the received
 * byte. Leaves the UART at 9600 baud. A Sony deck that sends no telegram
 * rhythm (it went quiet after the make was detected) fails with -1 and
 * code 3, the settings unchanged. */
KEL_API int32_t UART_Messroutine(int32_t Bitstellen);

/* ---- Finer bus measurement (extension) ----------------------------------- */

/* What the last successful KEL_UART_Feinmessung found; all in loop turns
 * except the counts. Zeros before the first one. */
typedef struct TFeinmessung {
    int32_t Proben;        /* test bytes sent */
    int32_t Gelandet;      /* of them, those back on a known bit position */
    int32_t Bitversatz_1;  /* as stored in the settings */
    int32_t Bitversatz_2;
    int32_t Streuung;      /* estimated standard error of both delays */
    int32_t Bit;           /* one bit at 9600 baud: Drehungen / 9.6 */
    int32_t Bit_frei;      /* one bit as a line with free slope measured
                            * it (the check of Bit) */
    int32_t Bit_frei_Streuung; /* its estimated standard error */
} TFeinmessung;

/* Measures the Sony byte delays Bitversatz_1 and Bitversatz_2 more finely
 * than UART_Messroutine and stores them the same way; Proben test bytes
 * (16 to 10000; 240 is usual), one per telegram: about 5 s at 50 fields a
 * second for 240. Works on the channel selected now (select it with
 * Update_Zaehler first). Before each test byte, in the gap between two
 * telegrams, the UART holds divisor 13 for a random 0 to 13 bits of 9600
 * baud and then 12 again, which moves its baud clock's bit phase by a
 * random share of a bit (whether or not the chip restarts that clock at a
 * divisor write); the byte 0x55 then goes out a delay after the start
 * edge of byte 0, the delays spread evenly over 0.25 to 3 bits, and the
 * bit position where it landed is read back. Over all phases a byte's
 * mean landing position is linear in its delay with a slope of one
 * position per bit (Drehungen / 9.6 turns), so the offset of that line
 * is fitted with the slope fixed; a line with free slope checks the bit
 * length. The performance counter is read right after each test byte is
 * written and after the byte the bus carried is received (never between
 * the edge and the write); a probe whose span differs by more than 20 us
 * from the median of its group of 8 (same delay) was disturbed by the
 * operating system (an edge seen late, a write made late, byte 0 missed
 * and the next slot timed) and is made again after a random phase move,
 * up to 3 times, else left out of the fit. Without disturbance no probe
 * is made again. Bitversatz_1 may come out negative: the bus's latency is then
 * above a bit, and a command byte at bit position 1 would have to leave
 * before its slot's start edge is seen (Warte of 0 or less returns at
 * once, so it lands late). Returns 1 when measured; -1 when the channel
 * carries no Sony deck (code 0) or the call failed, the settings then
 * unchanged: Proben out of range or Drehungen <= 0 (code 1), a bus bit
 * that does not match Drehungen by more than 15 % (code 1), no telegram
 * rhythm, a deck that went quiet or fewer than half the test bytes back
 * on a known position (code 3, naming what did not come). Every wait is
 * bounded as in UART_Messroutine. Leaves the UART at 9600 baud, 8N1. */
KEL_API int32_t KEL_UART_Feinmessung(int32_t Proben);
/* Copies the record of the last successful KEL_UART_Feinmessung to out.
 * NULL out: code 4. */
KEL_API void KEL_get_Feinmessung(TFeinmessung* out);

/* ---- Infrared ----------------------------------------------------------- */

/* Plays the IR command array IR_Befehl (801 slots) IR_Befehl[0] times on
 * channel IR_Sendekanal: 115200 baud 7N1 with the FIFO on, each pulse as
 * whole periods of a 38.4 kHz carrier (13 microseconds or less end the
 * sequence), each pause up to its deadline counted from the start of the
 * repetition. Waits 100 ms before and after (plus 20 ms on channel 3);
 * sends nothing when IR_Befehl[0] <= 0. Overwrites Messpuffer, the last
 * capture. A transmitter that stays busy sends nothing more, but the call
 * keeps its time and succeeds. Returns 1; 0 when it failed: range error
 * (before any carrier) when slots 2..799 hold no 0 or the lengths add up
 * beyond 2147483647 microseconds, invalid argument for NULL. */
KEL_API int32_t KEL_IR_Senden(const int32_t* IR_Befehl);

/* ---- Held keys (extension) ----------------------------------------------- */

/* Asked by KEL_IR_Senden_halten before each repetition beyond the first
 * Anzahl: Gesendet is the number of repetitions sent so far; return 1 to
 * send one more, 0 to stop. It runs on the calling thread between two
 * repetitions, in the time the next one would start, so it must return
 * within microseconds (a look at a flag or a clock, no waiting). Inside
 * it every library call that uses the port, the shared buffers or the
 * settings fails at once with code 5, also on this thread; the time-code
 * and text exports, KEL_Addiere and KEL_get_Fehler may be called. */
typedef int32_t (*KEL_IR_Weiter)(void* Kontext, int32_t Gesendet);

/* Sends a held key as one continuous signal: the IR command array Anfang
 * (801 slots) Anfang[0] times, as KEL_IR_Senden plays it, then the
 * sequence of the array Wiederholung (801 slots; its slot 0 is not read)
 * again and again. Every repetition, of either array, starts when the
 * time of the one before has run out (its last pause is the gap), so the
 * frame and its repeats follow each other at their own spacing; the
 * 100 ms waits of KEL_IR_Senden (plus 20 ms on channel 3) come only
 * before the first and after the last. Wiederholung is played Anzahl
 * times (below 0: none), then once more each time Weiter(Kontext, n)
 * returns 1, until it returns 0 (with Weiter NULL: exactly Anzahl times),
 * and 2147483647 times at the most. Both schedules are built before the
 * first carrier goes out; the first goes to Messpuffer as by
 * KEL_IR_Senden. Anfang and Wiederholung may be the same array. Channel,
 * line format, carrier and transmitter time-out as for KEL_IR_Senden.
 * Returns the number of repetitions of Wiederholung sent; -1 when it
 * failed: NULL for Anfang or Wiederholung (code 4), or either array with
 * no 0 in slots 2..799 or lengths adding up beyond 2147483647
 * microseconds (code 1, before any carrier). */
KEL_API int32_t KEL_IR_Senden_halten(const int32_t* Anfang, const int32_t* Wiederholung,
                                     int32_t Anzahl, KEL_IR_Weiter Weiter, void* Kontext);
/* Learns a handset signal into IR_Befehl (801 slots) in learning mode
 * Lernmodus (1 or 2; any other value captures and returns 0 with empty
 * texts). The capture is bounded: 15 x Anfragen polls (about 15 s) for the
 * command, stray bursts included (" *Timeout* " when they are used up),
 * and at most 5 x Anfragen polls (about 5 s, several times the longest
 * key of a real handset, repeats included) of signal; a signal still
 * going then, or one of 1397 edges, ends with " *Ueberlauf* ". Code receives the hex code text, Meldung the findings, Hinweis
 * "Befehl nicht sauber" when the raw capture was returned. mit_Optimierung
 * selects the cleaned result. A non-empty Dateiname also writes the
 * capture to Dateiname + ".wav" (NULL is an invalid argument; pass "" for
 * no file). Returns 1 when there are no findings, else 0 (and 0 when the
 * call failed: see KEL_get_Fehler). Range errors: a cleaned first
 * repetition of 798 or more lengths, a 21st gap in mode 1. Afterwards
 * slots 799 and 800 are 0 and slot 0 is at least 1. */
KEL_API int32_t KEL_IR_Lernen(int32_t* IR_Befehl, char* Code, int32_t Code_size,
                              char* Meldung, int32_t Meldung_size,
                              char* Hinweis, int32_t Hinweis_size,
                              uint8_t mit_Optimierung, const char* Dateiname);
/* KEL_IR_Lernen without / with optimising, texts dropped, no dump. */
KEL_API int32_t KEL_IR_Lernen_pur(int32_t* IR_Befehl);
KEL_API int32_t KEL_IR_Lernen_pfiffig(int32_t* IR_Befehl);

/* ---- Listening to the IR receiver (extension) ---------------------------- */

/* Listens to the box's IR receiver for Dauer_ms milliseconds (Dauer_ms x
 * Anfragen / 1000 polls of DSR) and writes what it gave into Laengen
 * (Laengen_size slots): the time between two edges in microseconds,
 * positive for a pulse (carrier seen), negative for a space, each length
 * written when it ends, at the next edge; 1 to 2147483647. Nothing is
 * cleaned or corrected: these are the receiver's own lengths. Calls made
 * one after another, with no other call of the library that uses the
 * port or the settings in between, are one unbroken stream: the length
 * in progress when a call returns goes on in the next (an edge in the
 * moment between two calls is stamped at the next call's first poll).
 * The first call, and the first after any other such call, start a new
 * stream: 9600 baud, channel 3 selected (DTR and RTS on, 20 ms wait),
 * and the receiver's level then taken for quiet; the space before the
 * first pulse counts from that moment. A "pulse" longer than 100 ms is
 * no handset's: that level is taken for quiet from then on and the
 * length written as a space. *Laufend (Laufend may be NULL) receives the
 * length in progress when the call returns, as far as it has come, signed
 * as the others: so a host can tell that a signal has ended (a long quiet)
 * before the next one shows it. Returns the number of lengths written,
 * which ends the call early when Laengen is full (0: nothing came); -1
 * when it failed: Laengen NULL with Laengen_size > 0 or Laengen_size < 0
 * (code 4), Dauer_ms below 0 (code 1), the port (code 3). Runs on the
 * caller's thread for the whole time, polling without a pause. */
KEL_API int32_t KEL_IR_Hoeren(int32_t* Laengen, int32_t Laengen_size, int32_t Dauer_ms,
                              int32_t* Laufend);

#ifdef __cplusplus
}
#endif

#endif /* KEL_DLL_H */
