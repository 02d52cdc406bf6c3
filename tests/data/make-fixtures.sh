#!/bin/sh
# Rebuilds the Word document fixtures (docx-*.docx) of the reader tests from
# the small sources below, with LibreOffice and pandoc from Debian
# (apt-get install libreoffice-writer-nogui pandoc). Run it from anywhere;
# the results land next to this script. The expected texts live in the tests.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LibreOffice needs a profile; keep it away from the real home.
export HOME="$work/home"
mkdir -p "$HOME"

# Tab, line break, empty paragraph, table, footnote, header and a footer with
# a page-number field.
cat >"$work/docx-libreoffice-features.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:page-layout style:name="pm1">
   <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/>
   <style:header-style/>
   <style:footer-style/>
  </style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Standard" style:page-layout-name="pm1">
   <style:header><text:p>Header text 页眉</text:p></style:header>
   <style:footer><text:p>Footer text 页脚 page <text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
  </style:master-page>
 </office:master-styles>
 <office:body>
  <office:text>
   <text:p>Tab<text:tab/>separated and a<text:line-break/>line break</text:p>
   <text:p/>
   <table:table table:name="Table1">
    <table:table-column table:number-columns-repeated="2"/>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Cell A1</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>单元格 B1</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Body with a note<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote text 脚注</text:p></text:note-body></text:note> inside</text:p>
   <text:p>最后一段 last paragraph</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# A text frame (written as a drawing with a legacy fallback) and a tracked
# deletion.
cat >"$work/docx-libreoffice-textbox.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body>
  <office:text>
   <text:tracked-changes>
    <text:changed-region text:id="ct1">
     <text:deletion>
      <office:change-info><dc:creator>Editor</dc:creator><dc:date>2024-01-01T00:00:00</dc:date></office:change-info>
      <text:p>deleted words </text:p>
     </text:deletion>
    </text:changed-region>
   </text:tracked-changes>
   <text:p>Before the box<draw:frame draw:name="Frame1" text:anchor-type="as-char" svg:width="4cm" svg:height="2cm"><draw:text-box><text:p>Inside the box 文本框</text:p></draw:text-box></draw:frame> after the box</text:p>
   <text:p>Kept <text:change text:change-id="ct1"/>text</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# Three paragraphs, the second empty.
cat >"$work/docx-three-paragraphs.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body>
  <office:text>
   <text:p>first</text:p>
   <text:p/>
   <text:p>third</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# pandoc writes single spaces as runs of their own and pretty-prints notes.
cat >"$work/docx-pandoc-notes.md" <<'EOF'
Pandoc paragraph with a footnote[^1] and a  
hard line break.

| Name | 名称 |
|------|------|
| one  | 一   |

Final paragraph.

[^1]: Pandoc footnote 注释.
EOF

soffice --headless --convert-to docx --outdir "$here" \
  "$work/docx-libreoffice-features.fodt" \
  "$work/docx-libreoffice-textbox.fodt" \
  "$work/docx-three-paragraphs.fodt"
pandoc "$work/docx-pandoc-notes.md" -o "$here/docx-pandoc-notes.docx"
