// The transform sound codec: blocks of N interleaved samples coded as a
// quantised spectrum in critical bands, rebuilt with an inverse FFT and joined
// with a short integer cross-fade.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kTransformMaxBlock = 4096;
constexpr uint32_t kTransformMaxBands = 25;

extern const uint32_t kCriticalBandTable[25];
extern const uint32_t kCoefficientRunTable[16];

struct TransformState {
  uint32_t BlockSize;      // N, all channels counted
  float Scale;             // 1 / sqrt(N)
  uint32_t OverlapLength;  // L = N / 16
  int16_t* Output;         // = Samples
  uint32_t FirstBlock;
  uint32_t BandCount;
  uint32_t BandEdges[26];
  // Tables of the N/2-point complex FFT that the real inverse transform runs
  // on, built by the first block.
  uint32_t TablesBuilt;
  uint16_t BitReverse[kTransformMaxBlock / 2];
  float Twiddle[kTransformMaxBlock / 2];  // cos, sin pairs of the FFT stages
  float Unpack[kTransformMaxBlock];       // cos, sin pairs that split the even and odd samples
  int16_t Tail[256];
  int16_t Samples[kTransformMaxBlock];
  // Per-call scratch: the quantised values and the working spectrum.
  int16_t Quantised[kTransformMaxBlock];
  float Spectrum[kTransformMaxBlock + 2];  // bins 0 .. N/2 as re, im
  float Work[kTransformMaxBlock];          // N/2 complex values
};

// The decoder of a track of `rate` samples per second and 1 or 2 channels;
// null when the memory cannot be had or the arguments make no sense.
TransformState* TransformCreate(uint32_t rate, uint32_t channels);
void TransformFree(TransformState* state);

struct TransformBlockResult {
  const int16_t* Samples;  // N - L samples, valid until the next call
  uint32_t ByteCount;      // 2 x (N - L)
  uint32_t DataBytes;      // bytes of packed data the block occupied (a multiple of 4)
};

// Decodes the block at data (a 32-bit word boundary). available is the number
// of packed bytes left in the chunk; a block that does not fit, or that
// carries an impossible exponent, decodes nothing and returns false.
bool TransformDecodeBlock(TransformState* state, const uint8_t* data, size_t available,
                          TransformBlockResult* result);

// The value of a 29-bit packed number (exponent 0-4, mantissa 5-27, sign 28).
float PackedFloat29Value(uint32_t field);

// The band gain 10^(u x 0.0664), in the decoder's own single-precision steps.
float TransformGain(uint32_t gainIndex);

// The inverse transform of a block's spectrum and its scaling, before rounding:
// spectrum holds bins 0 .. N/2 as (re, im) pairs; out receives N values.
// Exposed so that the fast path can be checked against a direct sum.
void TransformInverse(TransformState* state, const float* spectrum, float* out);
