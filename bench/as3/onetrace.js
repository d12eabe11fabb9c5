// Twin of OneTrace.as for node --jitless (scripts/bench): start-up and one line.
console.log("one trace");
