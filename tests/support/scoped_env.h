// Sets an environment variable for a scope and puts back what was there.
#pragma once

#include <cstdlib>
#include <string>

namespace support {

class ScopedEnv {
public:
	// A null value unsets the variable for the scope. Without overwrite a
	// variable that is set keeps its value, as with setenv's own flag.
	ScopedEnv(const char *name, const char *value, bool overwrite = true)
		: m_name(name)
	{
		const char *old = std::getenv(name);
		m_had = old != nullptr;
		if (m_had)
			m_old = old;
		if (!value)
			::unsetenv(name);
		else if (overwrite || !m_had)
			::setenv(name, value, 1);
	}
	~ScopedEnv()
	{
		if (m_had)
			::setenv(m_name.c_str(), m_old.c_str(), 1);
		else
			::unsetenv(m_name.c_str());
	}
	ScopedEnv(const ScopedEnv &) = delete;
	ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
	std::string m_name;
	std::string m_old;
	bool m_had = false;
};

}  // namespace support
