// Twin of UntypedFields.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  const o = {x: 0, y: 0};
  for (let i = 0; i < n; i++) {
    o.x = (o.x + i) % 1000003;
    o.y = (o.y + o.x * 3) % 1000003;
  }
  return o.x + o.y;
}
console.log(run(10000000));
