// Twin of TypedFields.as for node --jitless (scripts/bench): the same steps, the same trace.
class TypedFields { constructor() { this.x = 0; this.y = 0; } }
function run(n) {
  const p = new TypedFields();
  for (let i = 0; i < n; i++) {
    p.x = (p.x + i) % 1000003;
    p.y = (p.y + p.x * 3) % 1000003;
  }
  return p.x + p.y;
}
console.log(run(10000000));
