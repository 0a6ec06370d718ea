/* A library for the lazy-link tests: calls whose arguments travel in every
   way the calling convention has (registers, the stack, vector registers,
   a variadic list). */
#include <stdarg.h>
#include <stdio.h>

long lazyprobe_sum8(long a, long b, long c, long d, long e, long f, long g, long h)
{
	return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double lazyprobe_mix(int a, double x, long b, double y, float z)
{
	return a * x + b * y + z;
}

int lazyprobe_format(char *buffer, size_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	int written = vsnprintf(buffer, size, format, args);
	va_end(args);
	return written;
}
