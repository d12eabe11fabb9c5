// Twin of VectorPush.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  const v = [];
  for (let i = 0; i < n; i++) v.push(i % 1000);
  let sum = 0;
  for (let i = 0; i < v.length; i++) sum += v[i];
  return v.length + " " + sum;
}
console.log(run(1000000));
