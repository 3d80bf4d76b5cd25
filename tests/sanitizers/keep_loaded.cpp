// Preloaded into every test of the sanitizer build: libraries stay mapped until the
// process ends. Mesa, Qt's plugins and the font libraries unload modules at exit
// whose allocations LeakSanitizer then reports as coming from an "<unknown module>",
// which no suppression can name. Kept mapped, they are reported by name and
// suppressed in lsan.supp like every other library's leaks.
#include <dlfcn.h>

extern "C" int dlclose(void *) noexcept
{
    return 0;
}
