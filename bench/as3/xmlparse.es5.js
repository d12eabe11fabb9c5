// ES5 twin of xmlparse.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class, loops and functions for for-of and arrows), the same trace.
function parse(text) {
  var root = {name: "", attrs: {}, children: []};
  var stack = [root];
  var i = 0;
  while (i < text.length) {
    if (text[i] === "<") {
      var end = text.indexOf(">", i);
      var tag = text.slice(i + 1, end);
      if (tag[0] === "/") {
        stack.pop();
      } else {
        var space = tag.indexOf(" ");
        var el = {name: space < 0 ? tag : tag.slice(0, space), attrs: {}, children: []};
        var re = /(\w+)="([^"]*)"/g;
        var m;
        while ((m = re.exec(tag)) !== null) el.attrs[m[1]] = m[2];
        stack[stack.length - 1].children.push(el);
        stack.push(el);
      }
      i = end + 1;
    } else {
      var end = text.indexOf("<", i);
      stack[stack.length - 1].children.push({text: text.slice(i, end)});
      i = end;
    }
  }
  return root.children[0];
}
function descendants(el, name, out) {
  for (var k = 0; k < el.children.length; k++) {
    var c = el.children[k];
    if (c.name === name) out.push(c);
    if (c.children) descendants(c, name, out);
  }
  return out;
}
function textOf(el) { return el.children.map(function (c) { return c.text || ""; }).join(""); }
function run(n) {
  var parts = ["<root>"];
  var length = 0;
  for (var i = 0; length < n; i++) {
    var item = '<item id="' + i + '"><name>n' + (i % 100) + "</name><v>" + (i % 977) + "</v></item>";
    parts.push(item);
    length += item.length;
  }
  parts.push("</root>");
  var x = parse(parts.join(""));
  var values = descendants(x, "v", []);
  var sum = 0;
  for (var j = 0; j < values.length; j++) sum += Number(textOf(values[j]));
  var items = x.children.filter(function (c) { return c.name === "item"; });
  return items.length + " " + sum + " " + textOf(items[5].children[0]);
}
console.log(run(1048576));
