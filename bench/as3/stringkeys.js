// Twin of StringKeys.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  const o = {};
  for (let i = 0; i < n; i++) o["k" + i] = i;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += o["k" + i];
  return sum;
}
console.log(run(300000));
