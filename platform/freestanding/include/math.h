/*
 * The math library of the bare-metal image: the C99 functions on double and
 * float it provides. Classification goes through the compiler's built-ins.
 */
#ifndef FREESTANDING_MATH_H
#define FREESTANDING_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C99 math interface for an image without a hosted C library, with constants and
   classification macros mapped to compiler built-ins and the rest left as C-linkage functions to
   link against. */
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define isnan(x) __builtin_isnan(x)
#define isinf(x) __builtin_isinf(x)
#define isfinite(x) __builtin_isfinite(x)
/* Non-zero for a negative sign, which includes -0.0; test it for truth rather than comparing with
   1. */
#define signbit(x) __builtin_signbit(x)

double sqrt(double x);
float sqrtf(float x);
double cbrt(double x);
float cbrtf(float x);
double fabs(double x);
float fabsf(float x);
double floor(double x);
float floorf(float x);
double ceil(double x);
float ceilf(float x);
/* Halfway cases go away from zero: round(2.5) is 3, while rint(2.5) is 2 in the default rounding
   mode. */
double round(double x);
float roundf(float x);
double trunc(double x);
float truncf(float x);
double rint(double x);
float rintf(float x);
long lround(double x);
long lroundf(float x);
long lrint(double x);
long lrintf(float x);
/* The result takes the sign of x: fmod(-5.5, 2) is -1.5. */
double fmod(double x, double y);
float fmodf(float x, float y);
double fmin(double x, double y);
float fminf(float x, float y);
double fmax(double x, double y);
float fmaxf(float x, float y);
double copysign(double x, double y);
float copysignf(float x, float y);
double hypot(double x, double y);
float hypotf(float x, float y);
double sin(double x);
float sinf(float x);
double cos(double x);
float cosf(float x);
double tan(double x);
float tanf(float x);
double asin(double x);
float asinf(float x);
double acos(double x);
float acosf(float x);
double atan(double x);
float atanf(float x);
/* Takes y before x. */
double atan2(double y, double x);
float atan2f(float y, float x);
double exp(double x);
float expf(float x);
double exp2(double x);
float exp2f(float x);
double erf(double x);
double log(double x);
float logf(float x);
double log2(double x);
float log2f(float x);
double log10(double x);
float log10f(float x);
double pow(double x, double y);
float powf(float x, float y);
double ldexp(double x, int e);
float ldexpf(float x, int e);
/* Splits x into a fraction in [0.5, 1) and a power of two: 8.0 gives 0.5 with *e set to 4. ldexp()
   reverses it. */
double frexp(double x, int *e);
float frexpf(float x, int *e);

#ifdef __cplusplus
}
#endif

#endif
