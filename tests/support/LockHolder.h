#pragma once
// Another process holding a lock on a file, as another program would: a flock, a POSIX
// (fcntl) record lock or an open-file-description lock, held until the holder goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

enum class LockKind { Flock, Posix, OpenFileDescription };

inline const char* LockKindName(LockKind kind)
{
    return kind == LockKind::Flock ? "flock" : kind == LockKind::Posix ? "POSIX" : "open-file-description";
}

class CLockHolder
{
public:
    /// Forks a child that takes the lock on path (an exclusive whole-file lock) and keeps it;
    /// Held() says whether it got it. With nUid above 0 (run as root) the child takes that
    /// user first, so the lock is another user's.
    CLockHolder(const std::string& path, LockKind kind, int nUid = -1)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_hold) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            close(ready[0]);
            close(m_hold[1]);
            if (nUid > 0 && setuid(static_cast<uid_t>(nUid)) != 0)
                _exit(1);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            bool ok = fd >= 0;
            if (ok && kind == LockKind::Flock) {
                ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
            } else if (ok) {
                struct flock range = {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                ok = fcntl(fd, kind == LockKind::Posix ? F_SETLK : F_OFD_SETLK, &range) == 0;
            }
            const char answer = ok ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1)
                _exit(1);
            char c;
            while (read(m_hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(m_hold[0]);
        char answer = 'n';
        m_bHeld = m_pid > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~CLockHolder() { Release(); }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

    bool Held() const { return m_bHeld; }
    /// Ends the child, and its lock with it.
    void Release()
    {
        if (m_hold[1] >= 0) {
            close(m_hold[1]);
            m_hold[1] = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        m_bHeld = false;
    }

private:
    pid_t m_pid = -1;
    int m_hold[2] = {-1, -1};
    bool m_bHeld = false;
};
