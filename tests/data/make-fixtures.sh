#!/bin/sh
# Rebuilds the document fixtures (docx-*.docx, epub-*.epub) of the reader
# tests from the small sources below, with LibreOffice and pandoc from Debian
# (apt-get install libreoffice-writer-nogui pandoc), and with python3's
# zipfile for the packages no such tool writes. Run it from anywhere;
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

# A book of two chapters (LibreOffice starts one at each top-level heading
# and lists them in its manifest last first): Chinese text, a table.
cat >"$work/epub-libreoffice-chapters.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:meta><dc:title>示例书 Sample book</dc:title></office:meta>
 <office:body>
  <office:text>
   <text:h text:outline-level="1">第一章 开始</text:h>
   <text:p>First chapter paragraph 第一段。</text:p>
   <text:p>Second   paragraph, spaces   kept once.</text:p>
   <text:h text:outline-level="1">第二章 Table</text:h>
   <table:table table:name="T1">
    <table:table-column table:number-columns-repeated="2"/>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>单元格 A</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Cell B</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Last paragraph 最后一段</text:p>
  </office:text>
 </office:body>
</office:document>
EOF
soffice --headless --convert-to epub --outdir "$here" "$work/epub-libreoffice-chapters.fodt"

soffice --headless --convert-to docx --outdir "$here" \
  "$work/docx-libreoffice-features.fodt" \
  "$work/docx-libreoffice-textbox.fodt" \
  "$work/docx-three-paragraphs.fodt"
pandoc "$work/docx-pandoc-notes.md" -o "$here/docx-pandoc-notes.docx"

# Packages no tool above writes, built entry by entry: damaged parts around a
# sound body, ruby, Symbol-font characters, entry names with "\", imported
# HTML and text chunks.
python3 - "$here" <<'PY'
import sys
import zipfile

here = sys.argv[1]
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC = "application/vnd.openxmlformats-officedocument.wordprocessingml"


def part(root, inner):
    return f'<?xml version="1.0" encoding="UTF-8"?><w:{root} xmlns:w="{W}" xmlns:r="{R}">{inner}</w:{root}>'


def paragraphs(*texts):
    return "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{t}</w:t></w:r></w:p>" for t in texts)


def rels(*entries):
    body = "".join(f'<Relationship Id="{i}" Type="{R}/{kind}" Target="{target}"/>' for i, kind, target in entries)
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">{body}</Relationships>'


def content_types(overrides, defaults=()):
    body = '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    body += '<Default Extension="xml" ContentType="application/xml"/>'
    body += "".join(f'<Default Extension="{e}" ContentType="{t}"/>' for e, t in defaults)
    body += "".join(f'<Override PartName="{n}" ContentType="{t}"/>' for n, t in overrides)
    return ('<?xml version="1.0" encoding="UTF-8"?><Types '
            f'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">{body}</Types>')


def write(name, entries, sep="/"):
    """entries: (part name, content, stored?) in order; returns the bytes."""
    path = f"{here}/{name}"
    with zipfile.ZipFile(path, "w") as z:
        for entry, content, stored in entries:
            info = zipfile.ZipInfo(entry.replace("/", sep), date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            z.writestr(info, content.encode("utf-8") if isinstance(content, str) else content)
    with open(path, "rb") as f:
        return bytearray(f.read())


def damage(name, data, entry, offset):
    """Flips a byte inside the stored data of `entry`, so its CRC fails."""
    at = data.find(entry.encode()) + len(entry) + offset
    data[at] ^= 0x55
    with open(f"{here}/{name}", "wb") as f:
        f.write(data)


package = rels(("rId1", "officeDocument", "word/document.xml"))
main_type = ("/word/document.xml", f"{DOC}.document.main+xml")

# The body and the footnote are sound; the first header's data fails its
# CRC, the second header's chunk has broken relationships, the footer is not
# XML.
sections = ('<w:sectPr><w:headerReference w:type="default" r:id="h1"/><w:headerReference w:type="first" r:id="h2"/>'
            '<w:footerReference w:type="default" r:id="f1"/></w:sectPr>')
name = "docx-damaged-parts.docx"
data = write(name, [
    ("[Content_Types].xml", content_types([main_type]), False),
    ("_rels/.rels", package, False),
    ("word/document.xml", part("document", "<w:body>" + paragraphs("Body survives 正文") + sections + "</w:body>"), False),
    ("word/_rels/document.xml.rels", rels(("h1", "header", "header1.xml"), ("h2", "header", "header2.xml"),
                                          ("f1", "footer", "footer1.xml"), ("n", "footnotes", "footnotes.xml")), False),
    ("word/header1.xml", part("hdr", paragraphs("Header lost to a bad CRC")), True),
    ("word/header2.xml", part("hdr", paragraphs("Header kept") + '<w:altChunk r:id="c"/>'), False),
    ("word/_rels/header2.xml.rels", "<Relationships", False),
    ("word/footer1.xml", part("ftr", "<w:p><w:r><w:t>Footer not XML</w:r></w:p>"), False),
    ("word/footnotes.xml", part("footnotes", '<w:footnote w:id="1">' + paragraphs("Note kept") + "</w:footnote>"), False),
])
damage(name, data, "word/header1.xml", 60)

# Ruby: guide text over its base, written as Word writes it.
ruby = ('<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="center"/><w:hps w:val="10"/><w:hpsRaise w:val="18"/>'
        '<w:hpsBaseText w:val="21"/><w:lid w:val="ja-JP"/></w:rubyPr><w:rt><w:r><w:t>{guide}</w:t></w:r></w:rt>'
        '<w:rubyBase><w:r><w:t>{base}</w:t></w:r></w:rubyBase></w:ruby></w:r>')
write("docx-ruby.docx", [
    ("[Content_Types].xml", content_types([main_type]), False),
    ("_rels/.rels", package, False),
    ("word/document.xml", part("document", "<w:body><w:p>" + ruby.format(guide="とうきょう", base="東京")
                                + "<w:r><w:t>に住む</w:t></w:r>" + ruby.format(guide="Běijīng", base="北京")
                                + "</w:p></w:body>"), False),
])

# Symbol-font characters as Word writes them (F0xx) and as older files do
# (00xx), beside one of a pictorial font.
syms = "".join(f'<w:sym w:font="{font}" w:char="{code}"/>' for font, code in
               [("Symbol", "F062"), ("Symbol", "F02D"), ("Symbol", "0070"), ("Wingdings", "F04A"), ("Symbol", "F0A5")])
write("docx-symbol.docx", [
    ("[Content_Types].xml", content_types([main_type]), False),
    ("_rels/.rels", package, False),
    ("word/document.xml", part("document", f"<w:body><w:p><w:r><w:t>x</w:t>{syms}<w:t>y</w:t></w:r></w:p></w:body>"), False),
])

# Every entry named with "\" between folders.
write("docx-backslash-names.docx", [
    ("[Content_Types].xml", content_types([main_type]), False),
    ("_rels/.rels", package, False),
    ("word/document.xml", part("document", "<w:body>" + paragraphs("Backslash names")
                                + '<w:sectPr><w:headerReference w:type="default" r:id="h"/></w:sectPr></w:body>'), False),
    ("word/_rels/document.xml.rels", rels(("h", "header", "header1.xml")), False),
    ("word/header1.xml", part("hdr", paragraphs("Header too")), False),
], sep="\\")

# Imported chunks in place: HTML (named by its own part), plain text (by its
# extension) and RTF, which is not read.
html = ('<!DOCTYPE html><html><head><title>Not shown</title><style>p { color: red }</style></head><body>'
        '<h1>HTML heading</h1><p>First   <b>bold</b>\n word &amp; more</p><script>no()</script>'
        '<ul><li>item 1</li><li>项目 2</li></ul>line<br>break</body></html>')
write("docx-altchunk.docx", [
    ("[Content_Types].xml", content_types([main_type, ("/word/chunk1.htm", "text/html")],
                                          [("txt", "text/plain"), ("rtf", "application/rtf")]), False),
    ("_rels/.rels", package, False),
    ("word/document.xml", part("document", "<w:body>" + paragraphs("Before") + '<w:altChunk r:id="c1"/>'
                                + paragraphs("Between") + '<w:altChunk r:id="c2"/><w:altChunk r:id="c3"/>'
                                + paragraphs("After") + "</w:body>"), False),
    ("word/_rels/document.xml.rels", rels(("c1", "aFChunk", "chunk1.htm"), ("c2", "aFChunk", "chunk2.txt"),
                                          ("c3", "aFChunk", "chunk3.rtf")), False),
    ("word/chunk1.htm", html, False),
    ("word/chunk2.txt", "\ufeffPlain text chunk\r\n纯文本第二行\r\n", False),
    ("word/chunk3.rtf", r"{\rtf1\ansi RTF chunk}", False),
])
PY
