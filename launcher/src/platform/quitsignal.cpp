/*
 * Carries SIGTERM and SIGINT to the GUI thread through a socket pair. The handler writes the
 * signal number as one byte into one end. A notifier on the other end emits sigQuitRequested once
 * for each byte it reads. The pair lives in the shared g_wake, so only one install can succeed
 * until the destructor closes it.
 */
#include "platform/quitsignal.h"

#include <QSocketNotifier>

#include <cerrno>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT};

// The handler's end [1] and the GUI thread's end [0]; -1 while none.
int g_wake[2] = {-1, -1};

void onSignal(int signal)
{
    // send may change errno, and the interrupted code must still see its own value.
    const int saved = errno;
    const char number = char(signal);
    // Non-blocking: a full pipe already holds a request.
    (void)!::send(g_wake[1], &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = saved;
}

void restoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignal::QuitSignal(QObject* parent)
    : QObject(parent)
{}

QuitSignal::~QuitSignal()
{
    if (!m_notifier)
        return;
    restoreDefaults();
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    // Resetting the ends lets a later install succeed.
    g_wake[0] = g_wake[1] = -1;
}

bool QuitSignal::install()
{
    if (m_notifier || g_wake[0] >= 0)
        return false;
    // The pair must exist before any handler is installed, so the handler never writes to -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_wake) != 0)
        return false;
    m_notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignal::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    // Calls that a signal interrupts are restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

void QuitSignal::onReadable()
{
    // Reads at most 16 bytes per wake; anything left over triggers the notifier again. On an error
    // n is -1, so nothing is emitted.
    char numbers[16];
    const ssize_t n = ::recv(g_wake[0], numbers, sizeof(numbers), 0);
    for (ssize_t i = 0; i < n; ++i)
        emit sigQuitRequested(numbers[i]);
}
