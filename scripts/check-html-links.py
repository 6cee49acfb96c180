#!/usr/bin/env python3
"""Checks the HTML reference installed in a folder: every link or picture of
each page that leads to a local .html page or .png picture names a file that
is there, and an anchor (page.html#id, #id) names an id of that page.
Usage: scripts/check-html-links.py FOLDER"""
import html.parser
import pathlib
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self, path):
        super().__init__()
        self.links = []
        self.ids = set()
        self.feed(path.read_text(encoding="utf-8"))

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name == "id":
                self.ids.add(value)
            elif name in ("href", "src") and value and not urllib.parse.urlsplit(value).scheme:
                self.links.append(value)


def main(folder):
    folder = pathlib.Path(folder)
    pages = {path.resolve(): Page(path) for path in folder.rglob("*.html")}
    if not pages:
        return [f"{folder}: no HTML page"]
    broken = []
    for path, page in pages.items():
        for link in page.links:
            target, _, anchor = link.partition("#")
            target_path = (path.parent / urllib.parse.unquote(target)).resolve() if target else path
            if target_path.suffix not in (".html", ".png"):
                continue
            if not target_path.is_file():
                broken.append(f"{path.relative_to(folder.resolve())}: {link}: no such file")
            elif anchor and target_path.suffix == ".html" and anchor not in pages[target_path].ids:
                broken.append(f"{path.relative_to(folder.resolve())}: {link}: no such anchor")
    return broken


if __name__ == "__main__":
    problems = main(sys.argv[1])
    print("\n".join(problems) or f"{sys.argv[1]}: every link to a page, picture or anchor leads there")
    sys.exit(1 if problems else 0)
