#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md leads somewhere: to a file
that exists and, where it names a heading (page.md#anchor, or #anchor in the
same page), to a heading of that page, by the anchors GitHub gives them.
Links to other sites are not followed. Usage: check_docs.py SOURCE_ROOT.
Prints each link that leads nowhere."""
import pathlib
import re
import sys

heading_re = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
fence_re = re.compile(r"^ {0,3}(```|~~~)")
# The link text may run over lines; an optional "title" follows the target.
link_re = re.compile(r"!?\[([^\]]*)\]\(\s*([^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
code_span_re = re.compile(r"`+[^`]*`+")
scheme_re = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """The lines outside code blocks, each with its number; a code block's
    lines come back empty, so that neither its '#' lines count as headings
    nor its brackets as links. An indented block is one that follows a blank
    line with four spaces or more (list continuations here take fewer)."""
    out, in_fence, in_indented, previous_blank = [], False, False, True
    for n, line in enumerate(text.splitlines(), 1):
        if fence_re.match(line):
            in_fence = not in_fence
            out.append((n, ""))
        elif in_fence:
            out.append((n, ""))
        elif line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            out.append((n, ""))
        else:
            in_indented = in_indented and not line.strip()
            out.append((n, line))
        previous_blank = not line.strip()
    return out


def anchors(text):
    """GitHub's anchors of a page's headings: the text as it reads, in lower
    case, punctuation dropped, each space a '-'; a repeated one takes -1, -2."""
    seen, result = {}, set()
    for _, line in prose_lines(text):
        m = heading_re.match(line)
        if not m:
            continue
        words = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(2))
        slug = re.sub(r"[^\w\- ]", "", words.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def links(text):
    """Each link of the page's prose, with the number of the line it starts on."""
    lines = prose_lines(text)
    prose = "\n".join(code_span_re.sub(lambda s: " " * len(s.group(0)), line) for _, line in lines)
    for m in link_re.finditer(prose):
        yield prose.count("\n", 0, m.start()) + 1, m.group(2)


def faults_of(page, root):
    text = page.read_text()
    for n, target in links(text):
        if scheme_re.match(target) or target.startswith("/"):
            continue
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        where = f"{page.relative_to(root)}:{n}: {target}"
        if not dest.exists():
            yield f"{where}: no such file"
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest.read_text()):
            yield f"{where}: no heading with that anchor in {dest.relative_to(root)}"


root = pathlib.Path(sys.argv[1]).resolve()
pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
faults = [f for page in pages for f in faults_of(page, root)]
for f in faults:
    print(f)
if faults:
    sys.exit(f"{len(faults)} links lead nowhere")
print(f"every relative link of {len(pages)} pages leads to a file and a heading that exist")
