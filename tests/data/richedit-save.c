/* Saves the UTF-8 text on standard input as RTF through the system's
   RichEdit control, as WordPad saves, to the file named on the command line.
   Used by make-doc-fixtures.sh, under Wine. */
#include <windows.h>
#include <richedit.h>
#include <stdio.h>

static DWORD CALLBACK write_out(DWORD_PTR file, LPBYTE bytes, LONG size, LONG *written) {
  *written = (LONG)fwrite(bytes, 1, (size_t)size, (FILE *)file);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  static char utf8[1 << 16];
  static WCHAR wide[1 << 16];
  size_t got = fread(utf8, 1, sizeof utf8 - 1, stdin);
  utf8[got] = 0;
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 1 << 16);
  LoadLibraryA("riched20.dll");
  HWND edit = CreateWindowExW(0, RICHEDIT_CLASSW, L"", ES_MULTILINE, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
  if (!edit) return 1;
  CHARFORMAT2W format = {0};
  format.cbSize = sizeof format;
  format.dwMask = CFM_FACE | CFM_CHARSET;
  format.bCharSet = GB2312_CHARSET;
  lstrcpyW(format.szFaceName, L"SimSun");
  SendMessageW(edit, EM_SETCHARFORMAT, SCF_ALL, (LPARAM)&format);
  SETTEXTEX set = {ST_DEFAULT, 1200};
  SendMessageW(edit, EM_SETTEXTEX, (WPARAM)&set, (LPARAM)wide);
  FILE *out = fopen(argv[1], "wb");
  EDITSTREAM stream = {(DWORD_PTR)out, 0, write_out};
  SendMessageW(edit, EM_STREAMOUT, SF_RTF, (LPARAM)&stream);
  fclose(out);
  return 0;
}
