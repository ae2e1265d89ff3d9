#!/usr/bin/env python3
"""Finds the expression shapes that g++ 12 miscompiles in coroutines.

The rules and the safe shape of each are in docs/coroutines.md. For every
co_await this looks at the full expression around it and reports file:line
when it finds:
  lambda-capture  a lambda with captures inside the co_await's operand
  brace-init      a braced initialiser (initializer list, aggregate temporary)
                  inside the co_await's operand; a bare '{}' argument is let
                  through, as its type cannot be seen here
  co_await-in-braces  a co_await inside a braced initialiser
  ternary         ?: with a co_await in both arms

It is a scanner, not a parser: comments, strings and preprocessor lines are
blanked first, and a brace counts as a block (not an initialiser) when it
follows ')', ']', '->' Type, 'else', 'do', 'try', 'mutable', 'noexcept' and the
like. A line may opt out with a comment "coroutine-shape: ok" and a reason.

Usage: check_coroutines.py [paths...]   (default: src tests bench)
"""
import os
import re
import sys

EXTENSIONS = (".cpp", ".hpp", ".h", ".cc", ".ipp")
OPT_OUT = "coroutine-shape: ok"


def blank(text):
    """Comments, string and character literals and preprocessor lines become
    spaces; newlines stay, so offsets keep their line numbers."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            wipe(i, j)
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            wipe(i + 1, end - 1)  # keep the quotes as a token
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            wipe(i + 1, j)
            i = j + 1
            continue
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\"|'|\S")
BLOCK_AFTER = {")", "]", "else", "do", "try", "mutable", "noexcept", "const", "override", "final", ";", "{", "}", ":"}


class Tok:
    __slots__ = ("text", "pos")

    def __init__(self, text, pos):
        self.text = text
        self.pos = pos


def tokens(text):
    return [Tok(m.group(0), m.start()) for m in TOKEN.finditer(text)]


def is_ident(t):
    return bool(re.match(r"[A-Za-z_]\w*$", t))


def brace_kinds(toks):
    """For each '{' index: True when it opens a block (function, lambda or
    statement body; class or namespace body), False for an initialiser."""
    kinds = {}
    for i, t in enumerate(toks):
        if t.text != "{":
            continue
        prev = toks[i - 1].text if i else ";"
        block = prev in BLOCK_AFTER
        if not block and prev == ">" or (not block and is_ident(prev)):
            # '-> Type {' (a trailing return type) opens a body; so do class,
            # struct, enum, union and namespace heads.
            j, depth = i - 1, 0
            while j >= 0 and i - j < 40:
                s = toks[j].text
                if s == ">":
                    depth += 1
                elif s == "<":
                    depth -= 1
                elif depth == 0 and s in (";", "{", "}", "(", "=", ","):
                    break
                if depth == 0 and s in ("->", "class", "struct", "enum", "union", "namespace"):
                    block = True
                    break
                j -= 1
        kinds[i] = block
    return kinds


def matching(toks):
    pairs, stack = {}, []
    for i, t in enumerate(toks):
        if t.text in "([{" and len(t.text) == 1:
            stack.append(i)
        elif t.text in ")]}" and len(t.text) == 1 and stack:
            j = stack.pop()
            pairs[j] = i
            pairs[i] = j
    return pairs


def check_file(path, text):
    clean = blank(text)
    toks = tokens(clean)
    kinds = brace_kinds(toks)
    pairs = matching(toks)
    line_of = lambda pos: clean.count("\n", 0, pos) + 1
    lines = text.split("\n")
    found = []

    def report(tok_index, kind, message):
        line = line_of(toks[tok_index].pos)
        if OPT_OUT in lines[line - 1] or (line >= 2 and OPT_OUT in lines[line - 2]):
            return
        found.append((line, kind, message))

    def statement_start(i):
        """Index of the first token of the full expression holding token i."""
        j = i - 1
        while j >= 0:
            s = toks[j].text
            if s in (")", "]") or (s == "}" and j in pairs):
                if s == "}" and kinds.get(pairs[j], True):
                    return j + 1  # a block ends here: a new statement starts
                j = pairs.get(j, j) - 1
                continue
            if s == ";":
                return j + 1
            if s == "{" and kinds.get(j, True):
                return j + 1
            j -= 1
        return 0

    def statement_end(i):
        """Index one past the full expression holding token i."""
        j = i + 1
        while j < len(toks):
            s = toks[j].text
            if s in ("(", "[", "{") and j in pairs:
                j = pairs[j] + 1
                continue
            if s == ";" or (s == "}"):
                return j
            j += 1
        return len(toks)

    seen_ternary = set()
    for i, t in enumerate(toks):
        if t.text != "co_await":
            continue
        start, end = statement_start(i), statement_end(i)

        # co_await inside a braced initialiser: an enclosing initialiser brace
        # before the first enclosing block.
        j, depth = i - 1, 0
        while j >= start - 1 and j >= 0:
            s = toks[j].text
            if s in (")", "]", "}") and j in pairs:
                j = pairs[j] - 1
                continue
            if s == "{" and not kinds.get(j, True):
                report(i, "co_await-in-braces", "co_await inside a braced initialiser: await into a named local first")
                break
            if s == "{":
                break
            j -= 1

        # The operand: from co_await to the end of its full expression. Block
        # bodies (of lambdas) inside it are their own statements and skipped.
        j = i + 1
        while j < end:
            s = toks[j].text
            if s == "{" and j in pairs:
                if kinds.get(j, True):
                    j = pairs[j] + 1
                    continue
                # A bare '{}' argument value-initialises the parameter; the
                # scanner cannot see its type, so only 'Type{}' is reported.
                if pairs[j] == j + 1 and toks[j - 1].text in ("(", ","):
                    j += 2
                    continue
                report(j, "brace-init", "braced initialiser (initializer list or aggregate temporary) "
                       "inside a co_await expression: build it into a named local first")
                j = pairs[j] + 1
                continue
            if s == "[" and j in pairs:
                prev = toks[j - 1].text
                close = pairs[j]
                lambda_intro = not (is_ident(prev) and prev not in ("return", "co_return", "co_await")) \
                    and prev not in (")", "]", ">") and toks[j + 1].text != "["
                if lambda_intro and close > j + 1:
                    report(j, "lambda-capture", "lambda with captures inside a co_await expression: "
                           "bind it to a named local first")
                j = close + 1
                continue
            j += 1

        # ?: with co_await in both arms.
        for q in range(start, end):
            if toks[q].text != "?" or q in seen_ternary:
                continue
            # the ':' of this '?', at the same nesting
            k, nest = q + 1, 0
            while k < end:
                s = toks[k].text
                if s in ("(", "[", "{") and k in pairs:
                    k = pairs[k] + 1
                    continue
                if s in (")", "]", "}", ";"):
                    k = end
                    break
                if s == "?":
                    nest += 1
                elif s == ":":
                    if nest == 0:
                        break
                    nest -= 1
                k += 1
            if k >= end:
                continue
            m = k + 1
            while m < end and toks[m].text not in (")", "]", "}", ";", ","):
                if toks[m].text in ("(", "[", "{") and m in pairs:
                    m = pairs[m] + 1
                    continue
                m += 1
            true_arm = any(toks[x].text == "co_await" for x in range(q + 1, k))
            false_arm = any(toks[x].text == "co_await" for x in range(k + 1, m))
            if true_arm and false_arm:
                seen_ternary.add(q)
                report(q, "ternary", "?: with co_await in both arms: use if/else with two statements")
    return found


def main(argv):
    roots = argv[1:] or ["src", "tests", "bench"]
    bad = 0
    for root in roots:
        paths = [root] if os.path.isfile(root) else sorted(
            os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(EXTENSIONS))
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if "co_await" not in text:
                continue
            for line, kind, message in sorted(set(check_file(path, text))):
                print(f"{path}:{line}: [{kind}] {message}")
                bad += 1
    if bad:
        print(f"{bad} shape(s) that g++ 12 miscompiles in coroutines; see docs/coroutines.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
