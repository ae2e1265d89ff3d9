import { renderToStaticMarkup } from "react-dom/server";
import { createElement, Fragment } from "react";
import { describe, expect, it } from "vitest";

import { renderMarkdown } from "./renderMarkdown";

const html = (text: string) => renderToStaticMarkup(createElement(Fragment, null, renderMarkdown(text) as never));

describe("the markdown renderer", () => {
  it.each([
    ["# Title", '<h3 class="md-h md-h1">Title</h3>'],
    ["###### Deep", '<h6 class="md-h md-h4">Deep</h6>'],
    ["* * *", '<hr class="md-hr"/>'],
    ["___", '<hr class="md-hr"/>'],
    ["- item", '<ul class="md-ul"><li>item</li></ul>'],
    ["3) a\n4) b", '<ol class="md-ol" start="3"><li>a</li><li>b</li></ol>'],
    ["> a\n> b", '<blockquote class="md-quote">a b</blockquote>'],
    ["```js\nx < 1", '<pre class="md-pre"><code>x &lt; 1</code></pre>'],
    ["text\n|---|:-:|", '<p class="md-p">text</p><hr class="md-hr"/>'],
    ["use snake_case_name", '<p class="md-p">use snake_case_name</p>'],
    ["an _emph_ word", '<p class="md-p">an <em>emph</em> word</p>'],
    ["**bold *x* y**", '<p class="md-p"><strong>bold *x* y</strong></p>'],
    ["**bold** and `code`", '<p class="md-p"><strong>bold</strong> and <code class="md-code">code</code></p>'],
    ["line one\r\nline two", '<p class="md-p">line one<br/>line two</p>'],
  ])("renders %j", (text, out) => expect(html(text)).toBe(out));

  it("renders a table with one header row and two body rows", () => {
    expect(html("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 |")).toBe(
      '<table class="md-table"><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></tbody></table>',
    );
  });

  it("returns what is not a text unchanged", () => {
    const o = { a: 1 };
    expect(renderMarkdown(o)).toBe(o);
  });

  it.each([
    '<img src=x onerror="window.__pwned=1">',
    "<script>window.__pwned=1</script>",
    "[click](javascript:window.__pwned=1)",
    "![img](http://127.0.0.1/x.png)",
    '<a href="javascript:alert(1)">x</a>',
    "```\n<iframe src=x></iframe>\n```",
    "| <b>x</b> |\n|---|\n| <svg onload=1> |",
  ])("shows hostile input %j as text only", (text) => {
    const out = html(text);
    expect(out).not.toMatch(/<(img|script|a|iframe|svg|b)[\s>]/);
    const host = document.createElement("div");
    host.innerHTML = out;
    expect(host.querySelectorAll("img, script, a, iframe, svg, b").length).toBe(0);
    expect(host.textContent).toContain(text.includes("```") ? "<iframe src=x></iframe>" : text.split("\n")[0].replace(/^\| | \|$/g, "").slice(0, 3));
  });
});
