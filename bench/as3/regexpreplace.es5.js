// ES5 twin of regexpreplace.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var parts = [];
  var length = 0;
  for (var i = 0; length < n; i++) {
    var line = "item " + i + " costs " + (i * 7 % 1000) + " coins, abcabc;\n";
    parts.push(line);
    length += line.length;
  }
  var text = parts.join("");
  var a = text.replace(/\d+ coins/g, "[n]");
  var b = a.replace(/abc/g, "x");
  var c = b.replace(/[aeiou]+/g, "");
  return text.length + " " + a.length + " " + b.length + " " + c.length;
}
console.log(run(+((typeof process !== "undefined" && process.argv[2]) || 1048576)));
