// Twin of DictionaryKeys.as for node --jitless (scripts/bench): a Map keyed by fresh objects, the
// same steps, the same trace.
function run(n) {
  const d = new Map();
  const keys = [];
  for (let i = 0; i < n; i++) {
    const k = {};
    keys.push(k);
    d.set(k, i);
  }
  let sum = 0;
  for (let i = 0; i < n; i++) sum += d.get(keys[i]);
  return keys.length + " " + sum;
}
console.log(run(100000));
