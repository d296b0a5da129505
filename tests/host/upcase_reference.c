/* Writes upcase_reference.txt: ICU's simple upper-case mapping of every BMP code unit that changes
 * and stays in the plane, independent of our own tables. Debian libicu-dev; run in this folder:
 *   cc upcase_reference.c -licuuc -o /tmp/upcase && /tmp/upcase > upcase_reference.txt */
#include <stdio.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

int main(void) {
  UVersionInfo icu, uni;
  char icu_text[U_MAX_VERSION_STRING_LENGTH], uni_text[U_MAX_VERSION_STRING_LENGTH];
  u_getVersion(icu);
  u_getUnicodeVersion(uni);
  u_versionToString(icu, icu_text);
  u_versionToString(uni, uni_text);
  printf("# Unicode simple upper-case mapping of the Basic Multilingual Plane, one line per code unit\n"
         "# that changes: \"unit upper\" in hex. Units whose mapping leaves the plane are not listed.\n"
         "# Made by upcase_reference.c with ICU %s (Unicode %s), u_toupper of every unit.\n",
         icu_text, uni_text);
  for (UChar32 c = 0; c < 0x10000; ++c) {
    UChar32 u = u_toupper(c);
    if (u != c && u < 0x10000) printf("%04X %04X\n", (unsigned)c, (unsigned)u);
  }
  return 0;
}
