/* The baseline of bench_ty5.py: the plain scalar TY5 loop, one byte per step with a running
 * sum, recording each exception form (lo, hi, lo | hi) for the caller to print. */
#include <stdint.h>

int32_t ty5_scalar_loop(const uint8_t* stream, int32_t length, int32_t* values, int32_t capacity,
                        int32_t* forms, int32_t max_forms, int32_t* form_count) {
  int32_t i = 0, j = 0, k = 0;
  uint32_t current = 0;
  while (j < length && i < capacity) {
    int32_t difference;
    if (stream[j] != 0xFE) {
      difference = stream[j] - 127;
      j += 1;
    } else {
      if (length - j < 3) break;
      const int32_t lo = stream[j + 1] - 127;
      const int32_t hi = (int8_t)stream[j + 2] * 256;
      difference = (int32_t)((uint32_t)lo | (uint32_t)hi);
      if (k < max_forms) {
        forms[3 * k] = lo;
        forms[3 * k + 1] = hi;
        forms[3 * k + 2] = difference;
        ++k;
      }
      j += 3;
    }
    current += (uint32_t)difference;
    values[i++] = (int32_t)current;
  }
  *form_count = k;
  return i;
}
