"""Every relative link and anchor in README.md and docs/*.md leads somewhere,
and the README links every document in docs/.

A link is [text](target) or ![alt](target) outside code; a target with a scheme
(https:, mailto:) is not followed. A path must exist relative to the linking file;
an anchor must be a heading's anchor in the target Markdown file, made the way the
repository host makes them (lower case, punctuation dropped, spaces to hyphens,
repeats numbered -1, -2, ...).

    docs_links_test.py SOURCE_DIR
"""
import os
import re
import sys

LINK = re.compile(r'!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')
FENCE = re.compile(r'^\s*(```|~~~)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*#*\s*$')


def prose_lines(text):
    """(line number, line) of the lines outside fenced code, inline code blanked."""
    fenced = False
    for number, line in enumerate(text.split('\n'), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r'`[^`]*`', lambda m: ' ' * len(m.group(0)), line)


def heading_text(raw):
    """A heading's rendered text: code keeps its content, links their text."""
    parts = re.split(r'(`[^`]*`)', raw)
    for i, part in enumerate(parts):
        if part.startswith('`'):
            parts[i] = part[1:-1]
        else:
            part = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', part)
            parts[i] = re.sub(r'<[^>]*>', '', part)
    return ''.join(parts)


def slug(text):
    kept = ''.join(c for c in text.lower() if c.isalnum() or c in ' -_')
    return kept.replace(' ', '-')


def anchors(text):
    seen = {}
    result = set()
    fenced = False
    for line in text.split('\n'):
        if FENCE.match(line):
            fenced = not fenced
            continue
        match = None if fenced else HEADING.match(line)
        if not match:
            continue
        base = slug(heading_text(match.group(2)))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else '%s-%d' % (base, count))
    return result


def check_file(path, anchor_cache, targets):
    """The broken links of one Markdown file, as 'file:line: message' lines;
    the files it links are added to `targets`."""
    faults = []
    text = open(path, encoding='utf-8').read()
    links = 0
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(2)
            if not target or SCHEME.match(target):
                continue
            links += 1
            where = '%s:%d' % (path, number)
            file_part, _, anchor = target.partition('#')
            target_path = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(target_path):
                faults.append('%s: no file %s' % (where, target))
                continue
            targets.add(target_path)
            if not anchor:
                continue
            if not target_path.endswith('.md'):
                faults.append('%s: anchor into a file that is not Markdown: %s' % (where, target))
                continue
            if target_path not in anchor_cache:
                anchor_cache[target_path] = anchors(open(target_path, encoding='utf-8').read())
            if anchor not in anchor_cache[target_path]:
                faults.append('%s: no heading #%s in %s' % (where, anchor, target_path))
    return faults, links


def self_check():
    """The anchors of headings shaped like the documents' own."""
    cases = [
        ('## Data files', 'data-files'),
        ('### Parameter table: `input_files/<species>_alpha_w_k_m.txt`',
         'parameter-table-input_filesspecies_alpha_w_k_mtxt'),
        ('## Outputs of `brinmoor` (season program)', 'outputs-of-brinmoor-season-program'),
        ('### Long runs: a full disk, interruption, progress', 'long-runs-a-full-disk-interruption-progress'),
        ('## R0 and the temperature of the day (°C)', 'r0-and-the-temperature-of-the-day-c'),
    ]
    faults = []
    for heading, expected in cases:
        got = anchors(heading)
        if got != {expected}:
            faults.append('anchor of %r is %s, expected %s' % (heading, sorted(got), expected))
    if anchors('## A\n## A\n## A') != {'a', 'a-1', 'a-2'}:
        faults.append('repeated headings are not numbered')
    probe = 'See [x](#nowhere), [y](missing.md) and `[z](#in-code)`.\n\n```\n[w](#fenced)\n```\n'
    found = [m.group(2) for _, line in prose_lines(probe) for m in LINK.finditer(line)]
    if found != ['#nowhere', 'missing.md']:
        faults.append('links found in the probe: %s' % found)
    return faults


def main():
    if len(sys.argv) != 2:
        print('usage: docs_links_test.py SOURCE_DIR', file=sys.stderr)
        return 2
    root = sys.argv[1]
    docs = os.path.join(root, 'docs')
    readme = os.path.join(root, 'README.md')
    documents = sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith('.md'))
    files = [readme] + documents
    faults = self_check()
    cache = {}
    total = 0
    for path in files:
        targets = set()
        found, links = check_file(path, cache, targets)
        faults += found
        total += links
        if path == readme:
            from_readme = {os.path.normpath(t) for t in targets}
    for path in documents:
        if os.path.normpath(path) not in from_readme:
            faults.append('%s: not linked from README.md' % path)
    if total == 0:
        faults.append('no relative link found at all: the link pattern is broken')
    for fault in faults:
        print('FAIL: ' + fault)
    if not faults:
        print('docs links: %d relative links in %d files resolve' % (total, len(files)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
