// Twin of RegExpReplace.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < n; i++) {
    const line = "item " + i + " costs " + (i * 7 % 1000) + " coins, abcabc;\n";
    parts.push(line);
    length += line.length;
  }
  const text = parts.join("");
  const a = text.replace(/\d+ coins/g, "[n]");
  const b = a.replace(/abc/g, "x");
  const c = b.replace(/[aeiou]+/g, "");
  return text.length + " " + a.length + " " + b.length + " " + c.length;
}
console.log(run(+(process.argv[2]||1048576)));
