// Twin of SortCompare.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  const a = [];
  let x = 1;
  for (let i = 0; i < n; i++) {
    x = (x * 16807) % 2147483647;
    a.push(x % 1000000);
  }
  a.sort(function (p, q) { return p - q; });
  let check = 0;
  for (let i = 0; i < n; i += 97) check = (check + a[i] * (i % 13)) % 1000000007;
  return a[0] + " " + a[n >> 1] + " " + a[n - 1] + " " + check;
}
console.log(run(200000));
