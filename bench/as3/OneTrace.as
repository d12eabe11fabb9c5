// One trace from script initialisation: the runner's start-up is measured on its bare block.
package {

public class OneTrace {
    public function OneTrace() {
    }
}
}

trace("one trace");
