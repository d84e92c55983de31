// Pseudo-random generator of the network layer: a subtractive lag table whose
// draws pass through a shuffle table filled by a congruential sequence. It is
// deterministic: the same seed gives the same draws on every host, which the
// scrambled password form relies on (see scramble.h). One process-wide state,
// replaced by every rnd_init; not for secrets.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Seeds the generator; returns the high word of the fraction mask (0x000FFFFF).
unsigned rnd_init(unsigned seed);
// A draw of 32 bits.
unsigned rnd_u(void);
// A draw of 23 bits (0 to 8388607).
unsigned rnd_i(void);
// n - 1 - (a 23-bit draw modulo n), for n from 1 to 134217726; 0 for any other n.
unsigned rnd_ri(unsigned n);
// A double in [0, 1).
double rnd_01d(void);
// Exponentially distributed with mean 1 / rate (rate > 0).
double rnd_ned(double rate);

#ifdef __cplusplus
}
#endif
