package
{
import flash.display.Sprite;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;

// The video test movie: the members of Video as a table, then clip.vxm (beside the movie) played
// into a Video with its status codes, metadata, cue points and subtitles traced; then a seek once it
// has stopped, and a file that is not there. Every line starts with the part it belongs to.
public class VideoMovie extends Sprite
{
    private var video:*;
    private var stream:*;
    private var stops:int = 0;

    public function VideoMovie()
    {
        members();
        play();
    }

    private function sizeLine(name:String, v:*):String
    {
        return "size " + name + ": " + v.videoWidth + " x " + v.videoHeight + ", twips " + v.width * 20 +
            " x " + v.height * 20;
    }

    private function members():void
    {
        trace(sizeLine("()", new Video()));
        trace(sizeLine("(640)", new Video(640)));
        trace(sizeLine("(640, 360)", new Video(640, 360)));
        trace(sizeLine("(100.9, 50.5)", new Video(100.9, 50.5)));
        trace(sizeLine("(NaN, 10)", new Video(NaN, 10)));
        trace(sizeLine("(1e300, 1)", new Video(1e300, 1)));
        trace(sizeLine("(3e9, -3e9)", new Video(3e9, -3e9)));
        var v:* = new Video();
        trace("class " + v + " " + (v is Video));
        trace("defaults: smoothing " + v.smoothing + ", deblocking " + v.deblocking);
        v.smoothing = false;
        v.deblocking = 3;
        trace("set: smoothing " + v.smoothing + ", deblocking " + v.deblocking);
        v.attachCamera(null);
        v.attachNetStream(null);
        v.clear();
        trace("members done");
    }

    private function play():void
    {
        var nc:* = new NetConnection();
        nc.connect(null);
        stream = new NetStream(nc);
        stream.client = {onMetaData: onMetaData, onCuePoint: onCuePoint, onSubtitle: onSubtitle};
        stream.addEventListener("netStatus", onStatus);
        stream.addEventListener("netStatus", onCapture, true);
        video = new Video(176, 144);
        addChild(video);
        video.attachNetStream(stream);
        // Twice and once more by another Video: the stream feeds both.
        video.attachNetStream(stream);
        stream.play("clip.vxm");
    }

    private function onStatus(e:Object):void
    {
        trace("status " + e.info.code + " " + e.info.level);
        if (e.info.code == "NetStream.Play.Stop")
        {
            ++stops;
            if (stops == 1)
                stream.seek(0.5); // stopped: the seek is not carried out
            else if (stops == 2)
                stream.play("missing.vxm");
        }
        else if (e.info.code == "NetStream.Play.StreamNotFound")
            trace("done");
    }

    private function onCapture(e:Object):void
    {
        trace("capture " + e.info.code);
    }

    private function onMetaData(info:Object):void
    {
        trace("metadata duration " + info.duration + ", frameRate " + info.frameRate + ", totalFrames " +
            info.totalFrames + ", width " + info.width + ", height " + info.height);
        // A player takes a track once it has read the movie's header.
        stream.subtitleTrack = 1; // channel 0
    }

    private function onCuePoint(cue:Object):void
    {
        var p:String = "";
        if (cue.parameters is String)
            p = "\"" + cue.parameters + "\"";
        else
            p = "a " + cue.parameters.a + " (" + (cue.parameters.a is String) + "), b " + cue.parameters.b;
        trace("cue " + cue.name + " " + cue.type + " " + cue.time + " " + p);
    }

    private function onSubtitle(text:String):void
    {
        trace("subtitle " + text);
    }
}
}
