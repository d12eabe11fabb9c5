// Twin of IntLoop.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (s + i * 7) % 1000003;
  return s;
}
console.log(run(10000000));
