// Twin of SortNumeric.as for node --jitless (scripts/bench): the same steps and trace, the numeric
// sort through a typed array (the built-in numeric order without a script comparator).
function run(n) {
  const a = [];
  let x = 1;
  for (let i = 0; i < n; i++) {
    x = (x * 16807) % 2147483647;
    a.push(x % 1000000);
  }
  const s = Float64Array.from(a).sort();
  let check = 0;
  for (let i = 0; i < n; i += 97) check = (check + s[i] * (i % 13)) % 1000000007;
  return s[0] + " " + s[n >> 1] + " " + s[n - 1] + " " + check;
}
console.log(run(200000));
