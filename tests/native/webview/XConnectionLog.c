/* Preloaded into the web view helper by a test: logs, for every X connection a process opens,
 * whether it was opened on the process's main thread, as "<pid> main" or "<pid> other" lines
 * appended to the file VELMORA_X_CONNECTION_LOG names. */
#define _GNU_SOURCE
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

Display* XOpenDisplay (const char* name)
{
    const char* file = getenv ("VELMORA_X_CONNECTION_LOG");

    if (file != NULL)
    {
        const int fd = open (file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            char line[64];
            const int n = snprintf (line, sizeof line, "%d %s\n", (int) getpid(),
                                    syscall (SYS_gettid) == getpid() ? "main" : "other");
            if (write (fd, line, (size_t) n) < 0)
                (void) 0;
            close (fd);
        }
    }

    Display* (*real) (const char*) = (Display * (*) (const char*) ) dlsym (RTLD_NEXT, "XOpenDisplay");
    return real (name);
}
