/*
 * One table for the process, built empty on first call.
 */
#include "ShellServices.h"

ShellServices &shellServices(void)
{
	static ShellServices services;
	return services;
}
