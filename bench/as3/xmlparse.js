// Twin of XMLParse.as for node --jitless (scripts/bench): the same document parsed into a tree by a
// small scanner (elements, attributes, text), then the descendants named v summed; the same trace.
function parse(text) {
  const root = {name: "", attrs: {}, children: []};
  const stack = [root];
  let i = 0;
  while (i < text.length) {
    if (text[i] === "<") {
      const end = text.indexOf(">", i);
      const tag = text.slice(i + 1, end);
      if (tag[0] === "/") {
        stack.pop();
      } else {
        const space = tag.indexOf(" ");
        const el = {name: space < 0 ? tag : tag.slice(0, space), attrs: {}, children: []};
        const re = /(\w+)="([^"]*)"/g;
        let m;
        while ((m = re.exec(tag)) !== null) el.attrs[m[1]] = m[2];
        stack[stack.length - 1].children.push(el);
        stack.push(el);
      }
      i = end + 1;
    } else {
      const end = text.indexOf("<", i);
      stack[stack.length - 1].children.push({text: text.slice(i, end)});
      i = end;
    }
  }
  return root.children[0];
}
function descendants(el, name, out) {
  for (const c of el.children) {
    if (c.name === name) out.push(c);
    if (c.children) descendants(c, name, out);
  }
  return out;
}
function textOf(el) { return el.children.map((c) => c.text || "").join(""); }
function run(n) {
  const parts = ["<root>"];
  let length = 0;
  for (let i = 0; length < n; i++) {
    const item = '<item id="' + i + '"><name>n' + (i % 100) + "</name><v>" + (i % 977) + "</v></item>";
    parts.push(item);
    length += item.length;
  }
  parts.push("</root>");
  const x = parse(parts.join(""));
  const values = descendants(x, "v", []);
  let sum = 0;
  for (let j = 0; j < values.length; j++) sum += Number(textOf(values[j]));
  const items = x.children.filter((c) => c.name === "item");
  return items.length + " " + sum + " " + textOf(items[5].children[0]);
}
console.log(run(1048576));
