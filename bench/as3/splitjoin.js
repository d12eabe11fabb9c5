// Twin of SplitJoin.as for node --jitless (scripts/bench): the same steps, the same trace.
function run(n) {
  let s = "";
  let i = 0;
  while (s.length < n) {
    s += "w" + (i % 1000) + " ";
    i++;
  }
  const pieces = s.split(" ");
  const joined = pieces.join(",");
  return pieces.length + " " + joined.length + " " + pieces[1] + " " + pieces[pieces.length - 2];
}
console.log(run(4194304));
