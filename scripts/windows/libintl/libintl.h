/* A minimal libintl for the Windows build of GLib: every message stays
 * untranslated. Tolvane ships no translations, and GLib insists on finding
 * gettext even when its own translations are turned off. */
#ifndef TOLVANE_MINIMAL_LIBINTL_H
#define TOLVANE_MINIMAL_LIBINTL_H

#include <locale.h>

/* The Windows C runtime has no LC_MESSAGES category; the value is GNU
 * gettext's own choice for such systems. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* format_arg: a format string passed through these keeps being checked. */
char* gettext(const char* msgid) __attribute__((__format_arg__(1)));
char* dgettext(const char* domain, const char* msgid) __attribute__((__format_arg__(2)));
char* dcgettext(const char* domain, const char* msgid, int category)
    __attribute__((__format_arg__(2)));
char* ngettext(const char* msgid, const char* msgid_plural, unsigned long n)
    __attribute__((__format_arg__(1))) __attribute__((__format_arg__(2)));
char* dngettext(const char* domain, const char* msgid, const char* msgid_plural, unsigned long n)
    __attribute__((__format_arg__(2))) __attribute__((__format_arg__(3)));
char* dcngettext(const char* domain, const char* msgid, const char* msgid_plural, unsigned long n,
                 int category) __attribute__((__format_arg__(2)))
__attribute__((__format_arg__(3)));
char* textdomain(const char* domain);
char* bindtextdomain(const char* domain, const char* dirname);
char* bind_textdomain_codeset(const char* domain, const char* codeset);

#ifdef __cplusplus
}
#endif

#endif
