#!/usr/bin/env python3
"""Writes the help book that Help > Help Topics (F1) opens, from the user guide.

    make_helpbook.py README DIALOGS OUTPUT

The book is a zip archive of HTML pages with a help project and a contents file, as the
toolkit's HTML help viewer reads it. Its pages:
- "index.html": the README's opening paragraph;
- one page per "###" section of the README's "## Using the program" section;
- one page per "##" section of DIALOGS, named by the section's "{#name}" (F1 in a dialog opens the
  page named for it, "<name>.html").
The Markdown read is the subset these files use: paragraphs, "-" and "1." lists with indented
continuation lines, code blocks indented by four blanks, `code`, **strong** and [text](link).
The archive is the same bytes for the same input (fixed times, fixed order), written atomically.
"""
import html
import os
import re
import sys
import tempfile
import zipfile

BOOK_TITLE = "Pelmor Help"
HEADING_NAME = re.compile(r"^(.*?)\s*\{#([a-z0-9-]+)\}\s*$")


def inline(text):
    out = []
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            out.append("<code>" + html.escape(part[1:-1]) + "</code>")
            continue
        part = html.escape(part, quote=False)
        part = re.sub(r"\*\*(.+?)\*\*", r"<b>\1</b>", part)
        part = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)", r'<a href="\2">\1</a>', part)
        out.append(part)
    return "".join(out)


def blocks(lines):
    """Markdown lines -> HTML body."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("    "):
            code = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                code.append(lines[i][4:])
                i += 1
            while code and not code[-1].strip():
                code.pop()
            out.append("<pre>" + html.escape("\n".join(code)) + "</pre>")
            continue
        item = re.match(r"^(-|\d+\.)\s+(.*)$", line)
        if item:
            tag = "ul" if item.group(1) == "-" else "ol"
            items = []
            while i < len(lines):
                m = re.match(r"^(-|\d+\.)\s+(.*)$", lines[i])
                if m:
                    items.append([m.group(2)])
                elif lines[i].startswith("  ") and lines[i].strip() and items:
                    items[-1].append(lines[i].strip())
                else:
                    break
                i += 1
            out.append("<%s>%s</%s>" % (tag, "".join("<li>" + inline(" ".join(t)) + "</li>" for t in items), tag))
            continue
        para = []
        while i < len(lines) and lines[i].strip() and not lines[i].startswith("    ") \
                and not re.match(r"^(-|\d+\.)\s", lines[i]):
            para.append(lines[i].strip())
            i += 1
        out.append("<p>" + inline(" ".join(para)) + "</p>")
    return "\n".join(out)


def page(title, body):
    return ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">'
            "<title>%s</title></head><body><h1>%s</h1>\n%s\n</body></html>\n"
            % (html.escape(title), html.escape(title), body))


def sections(lines, marker):
    """(title, lines) for every heading that starts with marker, up to the next such heading."""
    found = []
    for line in lines:
        if line.startswith(marker + " "):
            found.append([line[len(marker) + 1:].strip(), []])
        elif found:
            found[-1][1].append(line)
    return found


def file_name(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-") + ".html"


def read_pages(readme_path, dialogs_path):
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read().splitlines()
    with open(dialogs_path, encoding="utf-8") as f:
        dialogs = f.read().splitlines()
    intro = []
    for line in readme[1:]:
        if line.startswith("#"):
            break
        intro.append(line)
    usage = None
    for title, body in sections(readme, "##"):
        if title == "Using the program":
            usage = body
    if usage is None:
        raise SystemExit("%s has no section \"## Using the program\"" % readme_path)
    guide = [(title, file_name(title), blocks(body)) for title, body in sections(usage, "###")]
    dialog_pages = []
    for heading, body in sections(dialogs, "##"):
        m = HEADING_NAME.match(heading)
        if not m:
            raise SystemExit("%s: the section \"%s\" has no {#name}" % (dialogs_path, heading))
        dialog_pages.append((m.group(1), m.group(2) + ".html", blocks(body)))
    dialog_intro = []
    for line in dialogs[1:]:
        if line.startswith("#"):
            break
        dialog_intro.append(line)
    return blocks(intro), guide, blocks(dialog_intro), dialog_pages


def sitemap_entry(name, local):
    return ('<li><object type="text/sitemap"><param name="Name" value="%s"><param name="Local" value="%s">'
            "</object>" % (html.escape(name), local))


def build(readme_path, dialogs_path):
    intro, guide, dialog_intro, dialog_pages = read_pages(readme_path, dialogs_path)
    links = "".join('<li><a href="%s">%s</a></li>' % (f, html.escape(t)) for t, f, _ in guide + dialog_pages)
    files = [("index.html", page(BOOK_TITLE, intro + "\n<ul>" + links + "</ul>")),
             ("dialogs.html", page("The dialogs", dialog_intro + "\n<ul>" + "".join(
                 '<li><a href="%s">%s</a></li>' % (f, html.escape(t)) for t, f, _ in dialog_pages) + "</ul>"))]
    files += [(f, page(t, b)) for t, f, b in guide + dialog_pages]
    # The viewer shows the book itself (its title, opening the default topic) above these.
    contents = ["<html><body><ul>"]
    contents += [sitemap_entry(t, f) for t, f, _ in guide]
    contents += [sitemap_entry("The dialogs", "dialogs.html"), "<ul>"]
    contents += [sitemap_entry(t, f) for t, f, _ in dialog_pages]
    contents += ["</ul></ul></body></html>"]
    project = "\n".join(["[OPTIONS]", "Contents file=contents.hhc",
                         "Default topic=index.html", "Title=" + BOOK_TITLE, "Charset=UTF-8", "", "[FILES]"]
                        + [name for name, _ in files]) + "\n"
    files = [("book.hhp", project), ("contents.hhc", "\n".join(contents) + "\n")] + files
    return files


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    files = build(argv[1], argv[2])
    out = argv[3]
    folder = os.path.dirname(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".helpbook-")
    try:
        with os.fdopen(fd, "wb") as raw, zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as book:
            for name, text in files:
                info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                book.writestr(info, text.encode("utf-8"))
        os.chmod(temp, 0o644)
        os.replace(temp, out)
    except BaseException:
        os.unlink(temp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
